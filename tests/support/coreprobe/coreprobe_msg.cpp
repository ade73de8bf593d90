#include "tests/support/coreprobe/coreprobe_msg.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

Json::Value MsgProbeAnswers(TestSupport::CRecordingCloudSession& cloud) {
    Json::Value answers(Json::arrayValue);
    for (const auto& call : cloud.CallsOf("Brook_Stream_SendXMPPMessage"))
        answers.append(call.args[1]);
    return answers;
}

Json::Value MsgProbeRequest(const std::string& text) {
    Json::Value row(Json::objectValue);
    auto request = CMsgRequest::Parse("probe", text.c_str());
    row["accepted"] = request != nullptr;
    if (!request) return row;
    auto response = CMsgResponse::For(*request);
    response->SetResult(0);
    response->SetElementField(0, "ssid", "probe \"net\"");
    CoreWifiInfo wifi[2] = {};
    std::snprintf(wifi[0].ssid, sizeof wifi[0].ssid, "caf\xc3\xa9");
    std::snprintf(wifi[1].bssid, sizeof wifi[1].bssid, "00:11:22:33:44:55");
    wifi[1].connected = 1;
    MsgWriteWifiList(response.get(), wifi, 2);
    row["answer"] = response->Text();
    return row;
}

}  // namespace

int MsgRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud) {
    Json::Value table;
    if (args.size() != 1 || !JsonParseText(args[0], &table) || !table.isArray()) {
        (*out)["error"] = "usage: msg run '[[KIND, TEXT], ...]'";
        return 0;
    }
    Json::Value rows(Json::arrayValue);
    for (const Json::Value& entry : table) {
        const std::string kind = entry[0].asString();
        const std::string text = entry[1].asString();
        Json::Value row(Json::objectValue);
        cloud.Reset();
        if (kind == "request") {
            row = MsgProbeRequest(text);
        } else if (kind == "response") {
            row["accepted"] = CMsgResponse::Parse("probe", text.c_str()) != nullptr;
        } else if (kind == "dispatch") {
            const CloudSessionFace face = cloud.Face();
            // The camera switch, call answers and server time reach the
            // product alone, through behaviours with no core modules.
            CDeviceBehaviour behaviour{CDeviceBehaviour::Links()};
            ProcessMessageText(CoreServerMsgTargets(face, nullptr, nullptr, &behaviour), "probe", text.c_str(),
                               kServerMsgOrdinary, 0);
            row["answers"] = MsgProbeAnswers(cloud);
        } else if (kind == "wifi") {
            SendSwitchWifiStatus(cloud.Face(), std::atoi(text.c_str()));
            row["sent"] = MsgProbeAnswers(cloud)[0];
        }
        rows.append(row);
    }
    (*out)["rows"] = rows;
    return 0;
}
