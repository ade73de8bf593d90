#include "tests/support/test_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

std::string g_root;
// Every board this process laid; all go at exit, not only the last.
std::vector<std::string> g_laid;

void RemoveBoards() {
    if (std::getenv("PELUX_KEEP_BOARD")) return;
    for (const std::string& root : g_laid) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// A death test's child runs the program again and dies without its exit
// handlers, so a board of its own would stay behind.
bool InDeathTestChild() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return args.find("--gtest_internal_run_death_test") != std::string::npos;
}

// Where a new board goes: the given folder, else inside the board a death
// test's parent laid (the parent removes it), else the temporary folder.
std::string BoardParent(const std::string& parent) {
    if (!parent.empty()) return parent;
    const char* inherited = std::getenv("PELUX_ROOT");
    std::error_code absent;
    if (inherited && *inherited && fs::is_directory(inherited, absent) && InDeathTestChild()) return inherited;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

std::string SourceDir() {
    const char* env = std::getenv("PELUX_SOURCE");
    return env && *env ? env : PELUX_SOURCE_DIR;
}

std::string BuildDir() {
    const char* env = std::getenv("PELUX_BUILD");
    return env && *env ? env : PELUX_BUILD_DIR;
}

std::string MakeFreshBoard(const std::string& parent) {
    std::string pattern = BoardParent(parent) + "/pelux-board-XXXXXX";
    std::string buf = pattern;
    if (!::mkdtemp(&buf[0])) throw std::runtime_error("mkdtemp failed");
    if (g_laid.empty()) std::atexit(RemoveBoards);
    g_laid.push_back(buf);
    g_root = buf;
    fs::copy(SourceDir() + "/sim/board", g_root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The overlay data the build made (font, code point table, logos).
    const std::string osdData = BuildDir() + "/bin/osd-data";
    std::error_code absent;
    if (fs::is_directory(osdData, absent)) {
        fs::copy(osdData, g_root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    for (auto it = fs::recursive_directory_iterator(g_root);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".keep") fs::remove(it->path());
    }
    std::ofstream(g_root + "/sim/journal").flush();
    ::chmod((g_root + "/opt/pelux/product.conf").c_str(), 0600);
    ::chmod((g_root + "/opt/pelux/users.default.json").c_str(), 0600);
    ::setenv("PELUX_ROOT", g_root.c_str(), 1);
    Board::ReloadRoot();
    return g_root;
}

std::string BoardRoot() { return g_root; }

std::string BoardFile(const std::string& devicePath) { return Board::Path(devicePath); }

void WriteBoardFile(const std::string& devicePath, const std::string& content) {
    std::string path = BoardFile(devicePath);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void ReplaceBoardFile(const std::string& devicePath, const std::string& content) {
    fs::create_directories(fs::path(BoardFile(devicePath)).parent_path());
    Board::ReplaceResult r = Board::ReplaceFile(devicePath, content.data(), content.size(), 0644);
    if (!r.ok()) throw std::runtime_error("replacing " + devicePath + " failed");
}

std::string ReadBoardFile(const std::string& devicePath) { return ReadBoardFileFrom(devicePath, 0); }

std::string ReadBoardFileFrom(const std::string& devicePath, size_t offset) {
    // Straight into the string: polls read logs of hundreds of kilobytes
    // many times a second, and a stream's copies of them cost more than the
    // product code they watch.
    std::string text;
    const int fd = ::open(BoardFile(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (offset > 0) throw std::out_of_range("ReadBoardFileFrom: " + devicePath + " is missing");
        return text;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (static_cast<size_t>(st.st_size) < offset) {
            ::close(fd);
            throw std::out_of_range("ReadBoardFileFrom: " + devicePath + " is shorter than the offset");
        }
        text.reserve(static_cast<size_t>(st.st_size) - offset);
    }
    char buf[65536];
    off_t at = static_cast<off_t>(offset);
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace TestSupport
