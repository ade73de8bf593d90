#include "private/mainprocess/message/ServerMsgProcess.h"

#include <json-c/json.h>

#include <strings.h>

#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"

namespace {

constexpr int kServerMsgWifiSwitchRequest = 0x8701;
constexpr int kServerMsgWifiSwitchSub = 200;

}  // namespace

int ProcessMessageEvent(const char* source, const char* text, int type, int isResponse) {
    const char* from = source ? source : "";
    // A message carrying a secret is logged without its text.
    if (text && ContainsSensitiveName(text)) {
        SDK_LOG(3, "src_id=%s, msgtype=%d.\n", from, type);
    } else {
        SDK_LOG(3, "message=%s, src_id=%s, msgtype=%d.\n", text ? text : "", from, type);
    }
    if (!text) {
        SDK_LOG(3, "message is NULL!\n");
        return 0;
    }
    // Parsed once here; the worker and the handlers read this tree.
    json_object* root = ServerMsgParse(text, type);
    if (type != kServerMsgNotify && type != kServerMsgUsageImage) {
        MsgHeader header{};
        MsgReadHeader(root, &header);
        if (strcasecmp(header.category, "camera") != 0) {
            json_object_put(root);
            return 0;
        }
    }
    return ServerMsgQueuePush(source, text, root, type, isResponse);
}

int SendSwitchWifiStatus(const CloudSessionFace& cloud, int result) {
    std::unique_ptr<CMsgRequest> message = CMsgRequest::New();
    if (!message) return -1;
    message->SetRequest(kServerMsgWifiSwitchRequest);
    message->SetSubRequest(kServerMsgWifiSwitchSub);
    message->SetParam("value", static_cast<int32_t>(result));
    const std::string text = message->Text();
    return ResponseServerMessage(cloud, nullptr, text.c_str(), 1, 0, 0, 0, 0);
}
