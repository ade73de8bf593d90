// The device side of a firmware update: readies a staging directory through
// the firmware-update script, streams the downloaded package into it
// through the package extractor, keeps the package's expected checksum
// beside it and asks the script to install what was staged. When to update,
// the download and the digest check belong to the callers.
//
// Order of use: Prepare -> WriteChecksum -> Download per chunk -> Download
// (null) -> Backup -> Execute. Execute installs only a package whose every
// Download since Prepare succeeded, the finishing one included: callers do
// not check chunk results. A package that will not be installed (its
// digest did not match, a piece was refused) is dropped with Discard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class PackExtractor;

namespace Device {

class IUpgrader {
   public:
    static IUpgrader* Instance();
    virtual ~IUpgrader() = default;

    // mode 0, 1 or 2 (2 stages in "/tmp"); size 0 picks the mode's size.
    virtual bool Prepare(int unused, int mode, uint64_t size) = 0;
    // A chunk; null data finishes the package.
    virtual bool Download(const void* data, int length) = 0;
    virtual bool Backup() = 0;
    virtual bool Execute() = 0;
    virtual bool ExecuteFactory() = 0;
    virtual bool ReadChecksum(std::string& out) = 0;
    virtual bool WriteChecksum(const std::string& checksum) = 0;
    // Removes what the package since Prepare staged (its member files and
    // the checksum file); Execute then installs nothing.
    virtual void Discard() = 0;
    // Set: Prepare leaves the device services running.
    virtual void SetKeepRunning(bool keep) = 0;
};

namespace Internal {

class CUpgrader : public IUpgrader {
   public:
    // What the upgrader asks of the rest of the device; Instance() fills
    // them with the device box and the work log.
    struct Links {
        std::function<std::string(const std::string& relative)> appScript;  // one shell word
        std::function<void()> stopServices;
        std::function<void(const char* text)> workLog;  // (10, "upgd", "pre", text)
    };

    explicit CUpgrader(Links links);
    ~CUpgrader() override;

    bool Prepare(int unused, int mode, uint64_t size) override;
    bool Download(const void* data, int length) override;
    bool Backup() override;
    bool Execute() override;
    bool ExecuteFactory() override;
    bool ReadChecksum(std::string& out) override;
    bool WriteChecksum(const std::string& checksum) override;
    void Discard() override;
    void SetKeepRunning(bool keep) override { m_keepRunning = keep; }

    // "/tmp/fwup" with "UpgradeInplace", else "/etc/fwup".
    static std::string StagingDir();
    // The script's printed exit code; -1 when it printed none or did not start.
    int RunScript(const char* action, const std::string& dir, int size);

   private:
    Links m_links;
    PackExtractor* m_extractor = nullptr;
    bool m_keepRunning = false;
    // Every Download since a successful Prepare succeeded; the last one
    // finished the package.
    bool m_packageSound = false;
    bool m_packageFinished = false;
};

}  // namespace Internal
}  // namespace Device
