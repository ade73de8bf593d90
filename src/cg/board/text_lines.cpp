#include "src/cg/board/text_lines.h"

namespace Board {
namespace Detail {

std::vector<std::string> UncommentedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        lines.push_back(line.substr(0, line.find('#')));
    }
    return lines;
}

}  // namespace Detail
}  // namespace Board
