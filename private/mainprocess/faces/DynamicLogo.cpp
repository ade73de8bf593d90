#include "private/mainprocess/faces/DynamicLogo.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "private/mainprocess/basics/HttpDownload.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_base.h"

namespace {

constexpr int kDynamicLogoVideoName = 19;
constexpr int kDynamicLogoVideoLogo = 36;

bool DynamicLogoFolderUsable(const char* folder) {
    if (!folder || !folder[0]) return false;
    struct stat st {};
    return stat(Board::Path(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DynamicLogoFileExists(const std::string& devicePath) {
    struct stat st {};
    return stat(Board::Path(devicePath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The picture into memory first: a failed or oversized download, or one
// whose bytes are not those of the given MD5, never touches the picture in
// place.
int DynamicLogoFetch(const char* url, const char* md5, const std::string& devicePath) {
    char* buffer = nullptr;
    uint32_t length = 0;
    if (HttpDownloadFile(url, &buffer, &length) != 0 || !buffer) {
        SDK_LOG(8, "download fail,ret=%d\n", -1);
        return -1;
    }
    char got[33] = "";
    if (md5 && md5[0] && (Crypto::Md5Hex(buffer, length, got) != 1 || strcasecmp(got, md5) != 0)) {
        SDK_LOG(8, "logo md5 mismatch: got %s, not installed\n", got);
        cg_free(buffer);
        return -1;
    }
    const Board::ReplaceResult written = Board::ReplaceFile(devicePath, buffer, length, 0644);
    cg_free(buffer);
    if (!written.ok()) {
        SDK_LOG(8, "write %s fail: %s\n", devicePath.c_str(), Board::ReplaceStepName(written.failed));
        return -1;
    }
    return 0;
}

}  // namespace

std::string DynamicLogoPath(int kind, const char* name) {
    const char* folder = info_get_resource_path();
    if (!folder || !folder[0] || !name) return "";
    // The member names are the cloud's; a separator would leave the folder.
    if (std::strchr(name, '/') || std::strcmp(name, "..") == 0) return "";
    if (kind == kDynamicLogoKindName) return std::string(folder) + "/osdname_" + name;
    if (kind == kDynamicLogoKindLogo) return std::string(folder) + "/logo_" + name;
    return "";
}

int check_updata_dynamic_logo(const char* url, const char* md5, int kind, int imageType, int resolution,
                              const char* name) {
    const char* folder = info_get_resource_path();
    if (!DynamicLogoFolderUsable(folder)) {
        SDK_LOG(3, "invalid logo path:%s, stop download logo\n", folder ? folder : "");
        return -1;
    }
    const std::string path = DynamicLogoPath(kind, name);
    char safe[512] = "";
    if (url) httpc_url_for_log(url, safe, sizeof safe);
    SDK_LOG(3, "osd type:%d, resolution:%d,  url:%s  imagetype:%d, md5:%s, save path:%s\n", kind, resolution, safe,
            imageType, md5 ? md5 : "", path.c_str());
    if (path.empty() || !url || !url[0]) return kind == kDynamicLogoKindName || kind == kDynamicLogoKindLogo ? -1 : 0;

    if (md5 && md5[0] && DynamicLogoFileExists(path)) {
        char local[33] = "";
        if (Crypto::GetFileMd5(path.c_str(), local) != 0) {
            SDK_LOG(3, "get md5 fail, logo:%s\n", path.c_str());
        } else if (strcasecmp(local, md5) == 0) {
            SDK_LOG(3, "logo:%s, not need update.\n", path.c_str());
            return 0;
        } else {
            SDK_LOG(3, "local logo md5:%s\n", local);
        }
    }
    const int fetched = DynamicLogoFetch(url, md5, path);
    if (fetched != 0) return fetched;

    cc_osd_bitmap record{resolution, path.c_str(), imageType};
    return device_video_call(kind == kDynamicLogoKindName ? kDynamicLogoVideoName : kDynamicLogoVideoLogo, &record);
}
