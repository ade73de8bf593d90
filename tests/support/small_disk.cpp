#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_board.h"

namespace TestSupport {

bool OnSmallDisk(const std::string& deviceFolder, size_t bytes, const std::function<void()>& body) {
    const std::string host = BoardFile(deviceFolder);
    std::filesystem::create_directories(host);
    bool mounted = false;
    std::thread([&] {
        // The namespace is this thread's alone. Private first, so the tmpfs
        // never propagates back to the namespace the test came from.
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", host.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return;
        mounted = true;
        body();
    }).join();
    return mounted;
}

size_t FillDisk(const std::string& devicePath) {
    const int fd = ::open(BoardFile(devicePath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    static const char kBlock[4096] = {};
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, kBlock, sizeof kBlock);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

}  // namespace TestSupport
