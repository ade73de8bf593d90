#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/board_root.h"
#include "src/cg/unix/cg_file.h"

namespace {

std::mutex g_mp4Mutex;
std::string g_mp4Root;
std::set<std::string> g_mp4Open;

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

int64_t Mp4RemoveFilesOf(SDCardManager& manager, const std::string& folder) {
    return Mp4RecordRemoveFiles(manager, folder);
}

}  // namespace

void Mp4MuxManagerSetSDCardRecordPath(const char* path) {
    const std::string text = path ? path : "";
    if (!text.empty()) {
        const std::string root = text + "/mp4";
        if (!Mp4MakeFolder(text) || !Mp4MakeFolder(root)) return;
        std::lock_guard<std::mutex> lock(g_mp4Mutex);
        g_mp4Root = root;
    }
    SDK_LOG(2, "set path:%s\n", text.c_str());
}

std::string Mp4RecordRoot() {
    std::lock_guard<std::mutex> lock(g_mp4Mutex);
    return g_mp4Root;
}

void Mp4RecordRegisterOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mp4Mutex);
    g_mp4Open.insert(path);
}

void Mp4RecordUnregisterOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mp4Mutex);
    g_mp4Open.erase(path);
}

bool Mp4RecordIsOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mp4Mutex);
    for (const std::string& open : g_mp4Open)
        if (open == path || open.compare(0, path.size() + 1, path + "/") == 0) return true;
    return false;
}

int Mp4RecordRemovalPass() {
    SDCardManager& manager = SDCardManager::Instance();
    if (static_cast<int64_t>(manager.GetSDCardFreeSize()) >= SDCardManager::GetRecordParams().leftSizeToDelete)
        return 1;
    const std::string root = Mp4RecordRoot();
    int64_t unused = 0;
    if (manager.RemoveOldestFolderWith(root, Mp4RemoveFilesOf, &unused) == 0) {
        SDK_LOG(2, "remove folder:%s\n", root.c_str());
        if (!root.empty() && cg_dir_exists(root.c_str()) && !Mp4RecordIsOpen(root)) {
            SDK_LOG(2, "remove mp4 folder, execute cmd:%s\n", root.c_str());
            SDCardRemoveTree(root);
        }
    }
    return 1;
}

int64_t Mp4RecordRemoveFiles(SDCardManager& manager, const std::string& folder) {
    SDK_LOG(2, "start to remove files under dir:%s\n", folder.c_str());
    std::vector<std::string> names;
    SDCardListFolder(folder, &names);
    std::sort(names.begin(), names.end());
    std::vector<long long> minutes;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (name.find("mp4") == std::string::npos) {
            SDCardRemoveTree(path);
            SDK_LOG(2, "file:%s is removed.\n", name.c_str());
        } else if (name.find('.') != std::string::npos) {
            minutes.push_back(std::strtoll(name.c_str(), nullptr, 10));
        }
    }
    std::sort(minutes.begin(), minutes.end());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
    size_t removed = 0;
    for (size_t i = 0; i < minutes.size(); ++i) {
        if (i >= static_cast<size_t>(std::max(0, SDCardManager::GetRecordParams().deleteCount))) break;
        const std::string done = Mp4MinuteName(folder, minutes[i], ".mp4");
        const std::string open = Mp4MinuteName(folder, minutes[i], ".mp4.tmp");
        // The file being written stays, and so does its folder.
        if (Mp4RecordIsOpen(done) || Mp4RecordIsOpen(open)) continue;
        cg_file_remove(done.c_str());
        cg_file_remove(open.c_str());
        ++removed;
    }
    const bool all = removed == minutes.size() && !Mp4RecordIsOpen(folder);
    if (all) ::rmdir(Board::Path(folder).c_str());
    manager.SyncCard();
    SDK_LOG(2, "%d files is removed under folder:%s, fold is %s\n", static_cast<int>(removed), folder.c_str(),
            all ? "removed" : "not removed");
    return 0;
}
