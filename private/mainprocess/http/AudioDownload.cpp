#include "private/mainprocess/http/AudioDownload.h"

#include <json-c/json.h>

#include <cstring>

#include "bases/common/json_c_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/basics/HttpDownload.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr size_t kAudioDownloadStack = 128 * 1024;
constexpr int64_t kAudioDownloadRetryUs = 1000000;
constexpr size_t kAudioDownloadTokenMax = 99;
constexpr uint32_t kAudioRecordHeader = 8;

std::string AudioDownloadLogUrl(const std::string& url) {
    char safe[kAudioDownloadUrlBytes];
    httpc_url_for_log(url.c_str(), safe, sizeof safe);
    return safe;
}

}  // namespace

std::string AudioDownloadAddress(const char* text) {
    json_object* root = Json_ParseBounded(text);
    if (!root) return "";
    std::string address;
    json_object* list = nullptr;
    if (MsgLookupNode(root, "audioUrl", &list) == 0 && json_object_is_type(list, json_type_array) &&
        json_object_array_length(list) > 0) {
        // A cut address would name another file: too long is none.
        json_object* first = json_object_array_get_idx(list, 0);
        if (first && json_object_is_type(first, json_type_string) &&
            static_cast<size_t>(json_object_get_string_len(first)) < kAudioDownloadUrlBytes)
            address.assign(json_object_get_string(first), static_cast<size_t>(json_object_get_string_len(first)));
    }
    json_object_put(root);
    return address;
}

int AudioDownloadBuildUrl(const std::string& address, const std::string& token, std::string* url) {
    *url = address;
    // The token travels only over a verified TLS connection.
    if (url->compare(0, 8, "https://") == 0) {
        *url += url->find('?') == std::string::npos ? "?token=" : "&token=";
        url->append(token, 0, kAudioDownloadTokenMax);
    } else {
        SDK_LOG(7, "audio url is not https, downloaded without the token\n");
    }
    if (url->size() >= kAudioDownloadUrlBytes || url->find('\0') != std::string::npos) {
        SDK_LOG(8, "audio url too long:%d\n", static_cast<int>(url->size()));
        if (!url->empty()) Crypto::Core::SecureZero(&(*url)[0], url->size());
        url->clear();
        return -1;
    }
    return 0;
}

int AudioDownloadWalk(const char* file, size_t length, std::string* out) {
    size_t at = 0;
    while (at < length) {
        if (length - at < 4) {
            SDK_LOG(8, "might exception, size %d is too large\n", static_cast<int>(length - at));
            return -1;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(file + at);
        const uint32_t c = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        if (c <= kAudioRecordHeader) {
            SDK_LOG(8, "might exception, size %u is too small\n", c);
            return -1;
        }
        if (c > kAudioRecordMax || c > length - at - 4) {
            SDK_LOG(8, "might exception, size %u is too large\n", c);
            return -1;
        }
        out->append(file + at + 4 + kAudioRecordHeader, c - kAudioRecordHeader);
        at += 4 + c;
    }
    return 0;
}

CAudioDownloader::CAudioDownloader(Links links) : m_links(std::move(links)) {}

CAudioDownloader::~CAudioDownloader() { Join(); }

namespace {

std::string AudioDownloadStoredToken() {
    char token[kAudioDownloadTokenMax + 1] = {};
    if (core_settings().getParamText(CONFIG_CLOUDTOKEN, token, sizeof token) != 0) token[0] = '\0';
    std::string text = token;
    Crypto::Core::SecureZero(token, sizeof token);
    return text;
}

}  // namespace

CAudioDownloader::Links CAudioDownloader::ProcessLinks() {
    return Links{device_video_call, HttpDownloadFile, AudioDownloadStoredToken, nullptr};
}

void CAudioDownloader::Join() { m_thread.Join(); }

int CAudioDownloader::Handle(const char* text) {
    const std::string address = text ? AudioDownloadAddress(text) : "";
    if (address.empty()) {
        SDK_LOG(8, "no audioUrl\n");
        return -1;
    }
    SDK_LOG(3, "jsonstr:%s\n", AudioDownloadLogUrl(address).c_str());
    int32_t status = 0;
    m_links.productCall(kAudioDownloadOpConsent, &status);
    SDK_LOG(3, "status:%d\n", status);
    if (status != 1) return -1;

    std::string token = m_links.cloudToken();
    std::string url;
    const int built = AudioDownloadBuildUrl(address, token, &url);
    if (!token.empty()) Crypto::Core::SecureZero(&token[0], token.size());
    if (built != 0) return -1;
    SDK_LOG(3, "audiourlstr:%s\n", AudioDownloadLogUrl(url).c_str());

    if (m_running.exchange(true)) {
        SDK_LOG(3, "get_download_file task is already running\n");
        return -1;
    }
    // The last download has ended (its flag was clear): let its thread go.
    m_thread.Join();
    if (!m_thread.Start("DOWNLOAD_FILE", kAudioDownloadStack, [this, url] { Run(url); },
                        m_links.createThread)) {
        SDK_LOG(8, "create thread error\n");
        m_running = false;
        return -1;
    }
    return 0;
}

int CAudioDownloader::Attempt(const std::string& url) {
    char* file = nullptr;
    uint32_t length = 0;
    int ret = m_links.download(url.c_str(), &file, &length);
    SDK_LOG(3, "GetPackageDataByHttpc ret:%d\n", ret);
    if (ret != 0 || !file) return -1;
    std::string audio;
    ret = AudioDownloadWalk(file, length, &audio);
    cg_free(file);
    if (ret == 0) {
        AudioDownloadRecord record{audio.data(), static_cast<int64_t>(audio.size())};
        m_links.productCall(kAudioDownloadOpPlay, &record);
    }
    return ret;
}

void CAudioDownloader::Run(const std::string& url) {
    SDK_LOG(3, "url:%s\n", AudioDownloadLogUrl(url).c_str());
    for (int count = 1;; ++count) {
        const int ret = Attempt(url);
        SDK_LOG(3, "ret:%d\n", ret);
        if (ret == 0 || count >= kAudioDownloadAttempts) break;
        Board::Clock::SleepUs(kAudioDownloadRetryUs);
        SDK_LOG(3, "cnt:%d\n", count);
    }
    m_running = false;
}
