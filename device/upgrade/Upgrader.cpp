#include "device/upgrade/Upgrader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/file_write.h"
#include "src/common/src/pack_extractor.h"

namespace Device {

namespace {

constexpr size_t kUpgraderCommandMax = 255;
constexpr int kUpgraderMode0Size = 4 * 1024 * 1024;
constexpr int kUpgraderLargeSize = 9 * 1024 * 1024;
constexpr int kUpgraderDefaultSize = 7 * 1024 * 1024;

std::string UpgraderChecksumFile() { return Internal::CUpgrader::StagingDir() + "/checksum"; }

}  // namespace

namespace Internal {

CUpgrader::CUpgrader(Links links) : m_links(std::move(links)) {
    PackExtractor::Create(&m_extractor);
}

CUpgrader::~CUpgrader() {
    if (m_extractor) PackExtractor::Destroy(m_extractor);
}

std::string CUpgrader::StagingDir() {
    return g_psdk_device_caps->upgrade_in_place ? "/tmp/fwup" : "/etc/fwup";
}

int CUpgrader::RunScript(const char* action, const std::string& dir, int size) {
    const std::string command = m_links.appScript("fwup_cmd.sh") + " " + action + " " + dir +
                                " " + std::to_string(size) + " > /dev/null; echo $?";
    if (command.size() > kUpgraderCommandMax) {
        // A cut command line would run something else.
        BASE_LOG(8, "upgrader: command too long\n");
        return -1;
    }
    BASE_LOG(3, "upgrader: execute_fwup_cmd() execute cmd(%s)\n", command.c_str());
    const Board::CommandResult result = Board::RunShell(command);
    if (result.status < 0) return -1;
    int value = -1;
    if (std::sscanf(result.output.c_str(), "%d", &value) != 1) value = -1;
    BASE_LOG(3, "upgrader: execute_fwup_cmd() retval(%d)\n", value);
    return value;
}

bool CUpgrader::Prepare(int /*unused*/, int mode, uint64_t size) {
    BASE_LOG(2, "tracepoint\n");
    const std::string staging = StagingDir();
    m_packageSound = false;
    m_packageFinished = false;
    if (!m_extractor) return false;
    PackExtractor::Close(m_extractor);
    if (!m_keepRunning && m_links.stopServices) m_links.stopServices();
    int stageSize = static_cast<int>(static_cast<uint32_t>(size));
    if (size == 0) {
        if (mode == 0) {
            stageSize = kUpgraderMode0Size;
        } else {
            stageSize = g_psdk_device_caps->upgrade_space == 9 ? kUpgraderLargeSize
                                                               : kUpgraderDefaultSize;
        }
    }
    const std::string dir = mode == 2 ? "/tmp" : staging;
    if (RunScript("prepare", dir, stageSize) != 0) {
        if (m_links.workLog) m_links.workLog("res,execute_failed");
        return false;
    }
    if (!PackExtractor::Open(m_extractor, dir.c_str())) {
        BASE_LOG(8, "Failed to open extractor.\n");
        return false;
    }
    m_packageSound = true;
    return true;
}

bool CUpgrader::Download(const void* data, int length) {
    if (!m_extractor) return false;
    bool ok;
    if (data) {
        ok = PackExtractor::Extract(m_extractor, data, length);
        m_packageFinished = false;
    } else {
        BASE_LOG(2, "tracepoint\n");
        ok = PackExtractor::Close(m_extractor);
        m_packageFinished = ok;
    }
    if (!ok) m_packageSound = false;
    return ok;
}

bool CUpgrader::Backup() {
    BASE_LOG(2, "tracepoint\n");
    return true;
}

bool CUpgrader::Execute() {
    BASE_LOG(2, "tracepoint\n");
    const std::string checksum = UpgraderChecksumFile();
    int result = -1;
    if (m_packageSound && m_packageFinished) {
        result = RunScript("preinst", StagingDir(), 0);
    } else {
        // A failed or unfinished download must never be installed.
        BASE_LOG(8, "upgrader: package incomplete, not installed\n");
    }
    m_packageSound = false;
    m_packageFinished = false;
    if (result != 0) {
        const int rm = ::unlink(Board::Path(checksum).c_str());
        BASE_LOG(8, "unlink %s rmcode(%d)\n", checksum.c_str(), rm);
        if (m_links.workLog) m_links.workLog("res,execute_failed");
        return false;
    }
    return true;
}

void CUpgrader::Discard() {
    m_packageSound = false;
    m_packageFinished = false;
    if (m_extractor) PackExtractor::Discard(m_extractor);
    const std::string checksum = UpgraderChecksumFile();
    if (::unlink(Board::Path(checksum).c_str()) != 0 && errno != ENOENT) {
        BASE_LOG(8, "unlink %s failed\n", checksum.c_str());
    }
    BASE_LOG(3, "upgrader: staged package discarded\n");
}

bool CUpgrader::ExecuteFactory() {
    BASE_LOG(2, "tracepoint\n");
    return RunScript("preinst", "/tmp", 0) == 0;
}

bool CUpgrader::ReadChecksum(std::string& out) {
    const std::string file = UpgraderChecksumFile();
    std::ifstream in(Board::Path(file));
    if (!in) {
        BASE_LOG(8, "open checksum file failed! file(%s)\n", file.c_str());
        return false;
    }
    out.clear();
    in >> out;
    if (out.size() > 128) out.resize(128);
    BASE_LOG(3, "checksum(%s)\n", out.c_str());
    return true;
}

bool CUpgrader::WriteChecksum(const std::string& checksum) {
    const std::string file = UpgraderChecksumFile();
    BASE_LOG(3, "checksum(%s)\n", checksum.c_str());
    if (!Board::ReplaceFile(file, checksum.data(), checksum.size(), 0644).ok()) {
        BASE_LOG(8, "open checksum file failed! file(%s)\n", file.c_str());
        return false;
    }
    return true;
}

}  // namespace Internal
}  // namespace Device
