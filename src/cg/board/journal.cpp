#include "src/cg/board/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "src/cg/board/board_root.h"

namespace Board {

void Journal(const std::string& kind, const std::string& text) {
    if (!IsSimulated()) return;
    std::string line = kind + " " + text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    int fd = ::open(Path(kJournalDevicePath).c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: O_APPEND keeps lines of several processes whole.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

std::vector<std::string> ReadJournal() { return ReadRecordLines(kJournalDevicePath); }

std::vector<std::string> ReadRecordLines(const std::string& devicePath) {
    std::vector<std::string> lines;
    std::ifstream in(Path(devicePath));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace Board
