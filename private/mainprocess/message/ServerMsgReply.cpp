#include "private/mainprocess/message/ServerMsgProcess.h"

#include <memory>
#include <string>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/message/objects/MsgObject.h"

int ResponseServerMessage(const CloudSessionFace& cloud, const char* source, const char* text, int request, int,
                          int, int reply, int type) {
    const char* shown = text ? text : "";
    const char* target = source ? source : "";
    // A message carrying a secret is logged without its text.
    if (ContainsSensitiveName(shown)) {
        SDK_LOG(3, "src_id=%s, msgtype=%d.\n", target, type);
    } else {
        SDK_LOG(3, "message=%s, src_id=%s, msgtype=%d.\n", shown, target, type);
    }
    return cloud.send_xmpp_message(source, text, request, static_cast<uint8_t>(reply), type);
}

void ServerMsgAnswer(const CloudSessionFace& cloud, const CMsgRequest& request, int type, int code,
                     const ServerMsgFill& fill) {
    std::unique_ptr<CMsgResponse> response = CMsgResponse::For(request);
    if (!response) {
        SDK_LOG(8, "generate response failed\n");
        return;
    }
    response->SetResult(code);
    if (fill) fill(*response);
    const std::string text = response->Text();
    ResponseServerMessage(cloud, request.Source(), text.c_str(), 0, 0, 0, 0, type);
}
