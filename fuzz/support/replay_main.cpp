// Replays seed inputs through a fuzz target without libFuzzer: the test
// trees build every target with this driver, so `make test` runs each
// corpus under the tree's sanitizers. Arguments are files or folders (every
// regular file below a folder, in name order). Each input gets its own copy
// of exactly its bytes, so reading past it is a heap overflow; one that
// spends over five seconds of processor time aborts with its name. The limit
// is processor time, not wall time: a target that writes and syncs files
// may wait on a busy disk far longer than it computes, and that is no hang.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

constexpr unsigned kInputSeconds = 5;
char g_current[4096];

void OnOverTime(int) {
    static const char kPrefix[] = "fuzz replay: input ran over 5 s of processor time: ";
    (void)!::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    (void)!::write(STDERR_FILENO, g_current, std::strlen(g_current));
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

// Arms (or, with 0, disarms) SIGPROF after that many seconds of the
// process's processor time, user and system.
void SetProcessorLimit(unsigned seconds) {
    struct itimerval limit {};
    limit.it_value.tv_sec = seconds;
    ::setitimer(ITIMER_PROF, &limit, nullptr);
}

bool CollectInputs(const char* arg, std::vector<std::string>* inputs) {
    std::error_code ec;
    const std::filesystem::path path(arg);
    if (std::filesystem::is_regular_file(path, ec)) {
        inputs->push_back(path.string());
        return true;
    }
    if (!std::filesystem::is_directory(path, ec)) {
        std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", arg);
        return false;
    }
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) found.push_back(it->path().string());
    }
    if (ec) {
        std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", arg, ec.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs->insert(inputs->end(), found.begin(), found.end());
    return true;
}

bool ReadInput(const std::string& name, std::vector<uint8_t>* bytes) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!CollectInputs(argv[i], &inputs)) return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    struct sigaction alarmAction {};
    alarmAction.sa_handler = OnOverTime;
    ::sigaction(SIGPROF, &alarmAction, nullptr);

    for (const std::string& name : inputs) {
        std::vector<uint8_t> bytes;
        if (!ReadInput(name, &bytes)) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", name.c_str());
            return 2;
        }
        std::snprintf(g_current, sizeof g_current, "%s", name.c_str());
        // A heap block of exactly the input's length (none for an empty one).
        std::unique_ptr<uint8_t[]> copy(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
        if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
        SetProcessorLimit(kInputSeconds);
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
        SetProcessorLimit(0);
    }
    std::fprintf(stderr, "fuzz replay: %zu inputs\n", inputs.size());
    return 0;
}
