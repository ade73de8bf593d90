#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/board_root.h"
#include "src/cg/unix/cg_file.h"

namespace {

bool Mp4MakeFolder(const std::string& path) {
    if (SDCardMakeFolder(path) >= 0) return true;
    SDK_LOG(8, "create folder failed,path:%s.\n", path.c_str());
    return false;
}

std::string Mp4MinuteName(const std::string& folder, long long minute, const char* tail) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/%02lld%s", minute, tail);
    return folder + buf;
}

uint32_t Mp4Be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

bool Mp4IsContainer(uint32_t type) {
    for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta"})
        if (type == Mp4Be32(reinterpret_cast<const uint8_t*>(t))) return true;
    return false;
}

// The boxes of [at, end) tile it exactly, containers recursively.
bool Mp4Nests(const Mp4RecordReader& read, uint64_t at, uint64_t end, int depth) {
    if (depth > 8) return false;
    while (at < end) {
        uint8_t h[8];
        if (end - at < 8 || !read(at, h, 8)) return false;
        const uint64_t size = Mp4Be32(h);
        if (size < 8 || size > end - at) return false;
        if (Mp4IsContainer(Mp4Be32(h + 4)) && !Mp4Nests(read, at + 8, at + size, depth + 1)) return false;
        at += size;
    }
    return true;
}

int64_t Mp4RemoveFilesOf(SDCardManager& manager, const std::string& folder) {
    return Mp4RecordRemoveFiles(manager, folder);
}

}  // namespace

void CMp4Folders::SetRecordPath(const char* path) {
    const std::string text = path ? path : "";
    if (!text.empty()) {
        const std::string root = text + "/mp4";
        if (!Mp4MakeFolder(text) || !Mp4MakeFolder(root)) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_root = root;
    }
    SDK_LOG(2, "set path:%s\n", text.c_str());
}

std::string CMp4Folders::Root() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_root;
}

void CMp4Folders::RegisterOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.insert(path);
}

void CMp4Folders::UnregisterOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(path);
}

bool CMp4Folders::IsOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& open : m_open)
        if (open == path || open.compare(0, path.size() + 1, path + "/") == 0) return true;
    return false;
}

int Mp4RecordRemovalPass(SDCardManager& manager) {
    if (static_cast<int64_t>(manager.GetSDCardFreeSize()) >= manager.GetRecordParams().leftSizeToDelete)
        return 1;
    CMp4Folders& folders = manager.Mp4Folders();
    const std::string root = folders.Root();
    int64_t unused = 0;
    if (manager.RemoveOldestFolderWith(root, Mp4RemoveFilesOf, &unused) == 0) {
        SDK_LOG(2, "remove folder:%s\n", root.c_str());
        if (!root.empty() && cg_dir_exists(root.c_str()) && !folders.IsOpen(root)) {
            SDK_LOG(2, "remove mp4 folder, execute cmd:%s\n", root.c_str());
            SDCardRemoveTree(root);
        }
    }
    return 1;
}

int64_t Mp4RecordRemoveFiles(SDCardManager& manager, const std::string& folder) {
    SDK_LOG(2, "start to remove files under dir:%s\n", folder.c_str());
    CMp4Folders& folders = manager.Mp4Folders();
    std::vector<std::string> names;
    SDCardListFolder(folder, &names);
    std::sort(names.begin(), names.end());
    std::vector<long long> minutes;
    std::vector<std::pair<long long, std::string>> files;  // minute, name
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (name.find("mp4") == std::string::npos) {
            SDCardRemoveTree(path);
            SDK_LOG(2, "file:%s is removed.\n", name.c_str());
        } else if (name.find('.') != std::string::npos) {
            minutes.push_back(std::strtoll(name.c_str(), nullptr, 10));
            files.emplace_back(minutes.back(), name);
        }
    }
    std::sort(minutes.begin(), minutes.end());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
    size_t removed = 0;
    for (size_t i = 0; i < minutes.size(); ++i) {
        if (i >= static_cast<size_t>(std::max(0, manager.GetRecordParams().deleteCount))) break;
        // "MM.mp4" and the further files of the minute ("MM_1.mp4"...).
        std::vector<std::string> paths{Mp4MinuteName(folder, minutes[i], ".mp4"),
                                       Mp4MinuteName(folder, minutes[i], ".mp4.tmp")};
        for (const auto& f : files)
            if (f.first == minutes[i]) paths.push_back(folder + "/" + f.second);
        // The file being written stays, and so does its folder.
        bool open = false;
        for (const std::string& p : paths) open = open || folders.IsOpen(p);
        if (open) continue;
        for (const std::string& p : paths) cg_file_remove(p.c_str());
        ++removed;
    }
    const bool all = removed == minutes.size() && !folders.IsOpen(folder);
    if (all) ::rmdir(Board::Path(folder).c_str());
    manager.SyncCard();
    SDK_LOG(2, "%d files is removed under folder:%s, fold is %s\n", static_cast<int>(removed), folder.c_str(),
            all ? "removed" : "not removed");
    return 0;
}

int64_t Mp4RecordCheckpointEnd(const Mp4RecordReader& read, uint64_t size) {
    static const uint32_t kFtyp = 0x66747970, kMoov = 0x6D6F6F76, kMdat = 0x6D646174;
    uint64_t at = 0;
    bool movie = false;
    for (int boxes = 0; at + 8 <= size && boxes < 64; ++boxes) {
        uint8_t h[8];
        if (!read(at, h, 8)) return -1;
        const uint64_t box = Mp4Be32(h);
        const uint32_t type = Mp4Be32(h + 4);
        if (boxes == 0 && type != kFtyp) return -1;
        // Sizes 0 (to the end) and 1 (64 bits) are never checkpoints.
        if (box < 8 || box > size - at) return -1;
        if (type == kMoov) {
            if (!Mp4Nests(read, at + 8, at + box, 1)) return -1;
            movie = true;
        } else if (type == kMdat) {
            return movie && box > 16 ? static_cast<int64_t>(at + box) : -1;
        }
        at += box;
    }
    return -1;
}

int CMp4Folders::Recover() {
    const std::string root = Root();
    if (root.empty()) return 0;
    int kept = 0;
    std::vector<std::string> days;
    SDCardListFolder(root, &days);
    for (const std::string& day : days) {
        std::vector<std::string> hours;
        if (!SDCardListFolder(root + "/" + day, &hours)) continue;
        for (const std::string& hour : hours) {
            const std::string folder = root + "/" + day + "/" + hour;
            std::vector<std::string> names;
            if (!SDCardListFolder(folder, &names)) continue;
            for (const std::string& name : names) {
                if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".mp4.tmp") != 0) continue;
                const std::string path = folder + "/" + name;
                if (IsOpen(path)) continue;
                cg_file* file = nullptr;
                if (cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file) continue;
                const int64_t size = cg_file_size(file);
                const Mp4RecordReader read = [file](uint64_t at, uint8_t* out, size_t n) {
                    return cg_file_seek(file, static_cast<int64_t>(at), CG_SEEK_START) == CG_OK &&
                           cg_file_read(file, out, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
                };
                const int64_t end = size > 0 ? Mp4RecordCheckpointEnd(read, static_cast<uint64_t>(size)) : -1;
                bool whole = true;
                if (end > 0) {
                    if (end < size) whole = cg_file_truncate(file, end) == CG_OK;
                    whole = cg_file_sync(file) == CG_OK && whole;
                }
                whole = cg_file_close(file) == CG_OK && whole;
                if (end > 0 && !whole) {
                    // The card failed again: the file waits for the next start.
                    SDK_LOG(8, "recover mp4 record:%s, not written, kept for later\n", path.c_str());
                    continue;
                }
                if (end <= 0) {
                    SDK_LOG(2, "recover mp4 record:%s, no checkpoint, removed\n", path.c_str());
                    cg_file_remove(path.c_str());
                    continue;
                }
                if (cg_file_rename(path.c_str(), path.substr(0, path.size() - 4).c_str()) != CG_OK) continue;
                SDK_LOG(2, "recover mp4 record:%s, %lld of %lld bytes kept\n", path.c_str(),
                        static_cast<long long>(end), static_cast<long long>(size));
                ++kept;
            }
        }
    }
    return kept;
}
