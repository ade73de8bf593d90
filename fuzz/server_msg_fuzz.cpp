// Device commands from the cloud as the camera core reads them: the request
// and response envelopes (CMsgRequest, CMsgResponse), the readers over a
// parsed text, and the dispatcher (ProcessMessage, over the tree the queue's
// parse gives) with targets that do nothing. The first byte chooses the message type
// (0, 5 or 7) and the response flag. Every answer the core sends must be a
// response of the request's session and sequence.
#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

int FuzzZero() { return 0; }
int FuzzOne() { return 1; }

// The recording session, with the thumbnail and usage-picture requests
// checked as the dispatcher makes them.
CloudSessionFace FuzzCloud(const CloudSessionFace& recording) {
    CloudSessionFace face = recording;
    face.make_action_id = [](int, const char*, char* buffer, int size) {
        std::snprintf(buffer, static_cast<size_t>(size), "id:1");
        return 0;
    };
    face.req_event_thumb = [](void* request) {
        if (static_cast<EventThumbRequest*>(request)->count > kServerMsgThumbMax)
            FuzzSupport::Fail("more thumbnails than asked at most");
        return 0;
    };
    face.set_usage_image = [](const UsageImageRecord* image) {
        if (strnlen(image->usage, sizeof image->usage) == sizeof image->usage) FuzzSupport::Fail("usage not terminated");
        return 0;
    };
    return face;
}

ServerMsgTargets FuzzTargets(const CloudSessionFace& cloud) {
    ServerMsgTargets t{};
    t.cloud = &cloud;
    t.applyCameraStatus = [](int, int) { return 1; };
    t.deviceCall = [](int, void*) { return -1; };
    t.upgradeStatus = [](void*) { return 0; };
    t.setParamInt = [](int, int) { return 0; };
    t.getCameraStatus = [](int* status) {
        *status = 1;
        return 0;
    };
    t.hasDeviceFeature = [](int) { return 1; };
    t.checkAccount = FuzzOne;
    t.updateBinding = [](const RegisterWiredInfo*) { return 0; };
    t.deleteEvents = [](const int64_t*, int) { return 0; };
    t.getRecordDays = [](char*** names, int* count) {
        *names = nullptr;
        *count = 0;
        return 0;
    };
    t.freeBuffer = [](void*) {};
    t.getDeviceConfiguration = [](const CloudSessionFace&, CMsgRequest*, int, const char*) { return 0; };
    t.setDeviceConfiguration = [](const CloudSessionFace&, const TidingsLinks&, CMsgRequest*, int, const char*) {
        return 0;
    };
    t.scheduleCheckAll = FuzzOne;
    t.autoUpdate = [](const char*, const char*, int, const char*) { return 0; };
    t.uploadLog = [](const CloudSessionFace&, int, const char*, int) { return 1; };
    t.downloadScript = [](const char*, int) {};
    t.downloadAudioFile = [](const char*) {};
    t.playIotAudio = [](const char*) {};
    t.startHttpBroadcast = [](const char*) { return 0; };
    t.stopHttpBroadcast = [] {};
    t.startRtmpBroadcast = [](const char*) { return 0; };
    t.stopRtmpBroadcast = FuzzZero;
    t.notifyCustomerConfig = [](const char*) {};
    t.handleFaceMessage = [](const char*) { return 1; };
    return t;
}

void FuzzReaders(json_object* root) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    if (MsgReadValueString(root, text, 5) == 0 && strnlen(text, 5) == 5) FuzzSupport::Fail("value text not terminated");
    int32_t value = 0;
    MsgReadValue(root, &value);
    MsgSchedule schedules[2];
    MsgMotionRegion regions[2];
    MsgBitrate rates[2];
    MsgArea areas[2];
    if (MsgReadSchedules(root, kMsgScheduleValued, schedules, 2) > 2 || MsgReadMotionRegions(root, regions, 2) > 2 ||
        MsgReadBitrates(root, rates, 2) > 2 || MsgReadAreas(root, areas, 2) > 2)
        FuzzSupport::Fail("a list read past its capacity");
    MsgPosition position{};
    MsgReadPosition(root, &position);
    MsgHeader header{};
    MsgReadHeader(root, &header);
    if (strnlen(header.category, sizeof header.category) == sizeof header.category)
        FuzzSupport::Fail("category not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cloud session the core reaches, for the whole run.
    static TestSupport::CRecordingCloudSession cloud;
    static const CloudSessionFace face = FuzzCloud(cloud.Face());
    static const ServerMsgTargets targets = FuzzTargets(face);
    const uint8_t choice = size > 0 ? data[0] : 0;
    const std::string text = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : "";
    static const int kTypes[] = {0, 5, 7, 0};
    const int type = kTypes[choice & 3];
    const int isResponse = (choice >> 2) & 1;

    auto request = CMsgRequest::Parse("peer", text.c_str());
    if (request) {
        FuzzReaders(request->Root());
        char param[4];
        request->GetParam("value", param, sizeof param);
        auto response = CMsgResponse::For(*request);
        if (response) response->SetResult(0);
        if (!response || !CMsgResponse::Parse("peer", response->Text().c_str()))
            FuzzSupport::Fail("an answer to a request is no response");
    }
    CMsgResponse::Parse("peer", text.c_str());

    cloud.Reset();
    json_object* root = ServerMsgParse(text.c_str(), type);
    if (root) FuzzReaders(root);
    ProcessMessage(targets, {"peer", text.c_str(), root, type, isResponse});
    json_object_put(root);
    for (const auto& sent : cloud.CallsOf("Brook_Stream_SendXMPPMessage")) {
        auto answer = CMsgResponse::Parse("peer", sent.args[1].c_str());
        if (!answer) FuzzSupport::Fail("the core answered with no response");
        if (!request || answer->Session() != request->Session() || answer->Sequence() != request->Sequence())
            FuzzSupport::Fail("an answer of another session");
    }
    return 0;
}
