// The MP4 recordings' folder ("mp4" below the record root, by day and hour,
// one file per starting minute) and the removal of the oldest of them when
// the card runs short of space. Files being written are registered here
// while open, so the removal pass never takes one of them or its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

class SDCardManager;

// The MP4 root and the files being written, of one card manager (it sets the
// root with its record path). Writers hold a shared reference to it, so one
// that ends after the manager still unregisters its file.
class CMp4Folders {
public:
    // Makes the record path and its "mp4" folder (0775) and keeps the latter
    // as the MP4 root; an empty path changes nothing. Logs "set path:%s\n".
    void SetRecordPath(const char* path);
    // "" until a record path was set.
    std::string Root();

    // Files being written (device paths), added at open and dropped at close.
    void RegisterOpen(const std::string& path);
    void UnregisterOpen(const std::string& path);
    // True for a registered file, or a folder holding one.
    bool IsOpen(const std::string& path);

    // The ".mp4.tmp" files below the MP4 root that no writer holds: cut
    // after their checkpoint and named ".mp4", or removed without one. The
    // count kept.
    int Recover();

private:
    std::mutex m_mutex;
    std::string m_root;
    std::set<std::string> m_open;
};

// The removal pass of the manager's loop deletion: the oldest MP4 files
// below its MP4 root while free space is short. 1.
int Mp4RecordRemovalPass(SDCardManager& manager);
// The minute files of one hour folder (the manager's open files stay); 0 (no
// time is reported).
int64_t Mp4RecordRemoveFiles(SDCardManager& manager, const std::string& folder);

// Where an interrupted MP4 file ends at its last checkpoint: the end of its
// media data when a whole movie box comes before it, every box nesting
// inside its parent; -1 when the file holds no checkpoint. read(at, out, n)
// gives the file's bytes, false past the end.
using Mp4RecordReader = std::function<bool(uint64_t at, uint8_t* out, size_t n)>;
int64_t Mp4RecordCheckpointEnd(const Mp4RecordReader& read, uint64_t size);

