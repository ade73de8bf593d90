// Usage images: the server asks for a picture for a named purpose (server
// command 53), the host is asked for it (query 88) and delivers it later,
// or the request is answered at once with a failure code; the queued
// pictures go out one per server round.
#include <cstdint>
#include <cstring>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/session/RealStream.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kUsageHostQuery = 88;
constexpr int kUsageAnswerBytes = 1024;
constexpr size_t kUsageNameMax = 127;

unsigned UsageId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int RealStream::SetUsageImage(const UsageImageRecord* record) {
    if (!record) return BROOK_ERR_BAD_ARG;
    if (!m_bOnline) {
        SDK_LOG(2, "relay disconnect now, ignore usage image\n");
        return BROOK_ERR_TCP_CONNECT;
    }
    return m_usageImage.OnUsageImage(record, m_bCanSendStream != 0);
}

int RealStream::OnUsageImageReq(const char* text) {
    const StreamCallbackParam& host = config_.CallbackParam();
    int code = UsageImage::kAttached;
    if (!host.pfGetConfigCB) {
        SDK_LOG(8, "unsupport\n");
        code = UsageImage::kUnsupported;
    } else if (!m_bCanSendStream) {
        SDK_LOG(2, "receive usage image req but turn off\n");
        code = UsageImage::kTurnedOff;
    } else if (!text || !*text) {
        SDK_LOG(2, "receive usage image req but usage is null\n");
        code = UsageImage::kBadRequest;
    } else {
        Internal::Json::Value request;
        if (!JsonParseText(text, &request)) {
            SDK_LOG(8, "usage is invalid json\n");
            code = UsageImage::kBadRequest;
        } else {
            const Internal::Json::Value* usage = request.isObject() ? JsonFind(request, "usage") : nullptr;
            const std::string name = usage && usage->isString() ? usage->asString() : std::string();
            if (!name.empty() && name.size() <= kUsageNameMax && name.find('\0') == std::string::npos) {
                SDK_LOG(2, "receive usage image req, usage [%s]\n", name.c_str());
                host.pfGetConfigCB(kUsageHostQuery, const_cast<char*>(name.c_str()));
            } else {
                SDK_LOG(8, "usage is null\n");
                code = UsageImage::kBadRequest;
            }
        }
    }
    SDK_LOG(2, "ret=%d\n", code);
    if (code == UsageImage::kAttached) return 0;
    UsageImageRecord answer{};
    if (text) std::strncpy(answer.usage, text, kUsageNameMax);
    answer.code = code;
    answer.timeMs = Board::Clock::WallMs();
    uint8_t packet[kUsageAnswerBytes];
    int length = sizeof packet;
    if (SetUsageImageMessageCmd(answer, packet, &length) != 0) return 0;
    SDK_LOG(2, "%x: will send usage[%s] image %d, size:%d, code:%d\n", UsageId(this), answer.usage, 0, length, code);
    if (!Send(packet, length)) {
        SDK_LOG(8, "%x:send usage image failed.\n", UsageId(this));
        return -1;
    }
    return 0;
}

int RealStream::SendUsageImage(uint8_t* buffer, int size) {
    UsageImageRecord record{};
    if (m_usageImage.PopImage(&record) != 0) return 0;
    int length = size;
    if (SetUsageImageMessageCmd(record, buffer, &length) != 0) {
        UsageImage::FreeImage(&record);
        return 0;
    }
    SDK_LOG(2, "%x: will send usage[%s] image %d, size:%d, code:%d\n", UsageId(this), record.usage, record.length,
            length, record.code);
    const int sent = Send(buffer, length);
    UsageImage::FreeImage(&record);
    if (!sent) {
        SDK_LOG(8, "%x:send usage image failed.\n", UsageId(this));
        return -1;
    }
    return 0;
}
