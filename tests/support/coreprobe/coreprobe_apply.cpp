#include "tests/support/coreprobe/coreprobe_apply.h"

#include <cstdlib>

#include "private/mainprocess/setting/ApplySetting.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

std::vector<int> ApplyIds(const Json::Value& list) {
    std::vector<int> ids;
    for (const Json::Value& v : list) ids.push_back(v.asInt());
    return ids;
}

}  // namespace

int ApplyRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud) {
    Json::Value device;
    if (args.size() != 1 || !JsonParseText(args[0], &device) || !device.isObject()) {
        (*out)["error"] = "run '{\"features\":[..], \"defines\":[..]}'";
        return 0;
    }
    info_init_defaults();
    info_set_device_id("AA:BB:CC:DD:EE:01");
    info_set_device_type(device.isMember("deviceType") ? device["deviceType"].asCString() : "IPCamera");
    const int none = 0;
    const std::vector<int> features = ApplyIds(device["features"]);
    info_set_device_features(features.empty() ? &none : features.data(), static_cast<int>(features.size()));
    const std::vector<int> defines = ApplyIds(device["defines"]);
    info_set_device_product_define(defines.empty() ? &none : defines.data(),
                                   defines.empty() ? 1 : static_cast<int>(defines.size()));
    if (xml_module_init("/etc/conf/config.xml") != 0) {
        (*out)["error"] = "profile does not open";
        return 0;
    }
    TestSupport::ProductTableDouble product;
    cc_set_device(&product.table);
    TestSupport::CRecordingCloudSession& lib = cloud;
    // The library's start on the bridge's first use is not part of the story.
    StreamProcessGetOps();
    lib.Reset();
    // What the Core's customer configuration hands the apply: the session,
    // a recorder face over none (no card here) and the stream process's
    // media to the cloud.
    const CloudSessionFace face = cloud.Face();
    const SDCardRecorderFace recorder{SDCardRecorderFaceOf(nullptr)};
    CCustomerConfig::Links links;
    links.cloud = &face;
    links.recorder = &recorder;
    links.startSending = [] { StreamProcessGetOps()->StartSendStream(); };
    links.stopSending = [] { StreamProcessGetOps()->StopSendStream(); };
    (*out)["result"] = DeviceSettingGetOps()->ApplySettings(links);
    Json::Value calls(Json::arrayValue);
    for (const TestSupport::ProductCall& call : product.Calls()) {
        Json::Value entry(Json::arrayValue);
        entry.append(call.slot);
        entry.append(call.op);
        entry.append(static_cast<Json::Int64>(call.value));
        entry.append(call.record);
        calls.append(entry);
    }
    (*out)["calls"] = calls;
    Json::Value running(Json::arrayValue);
    for (const TestSupport::CloudCall& call : lib.CallsOf("Brook_Stream_SetRunningConfig")) {
        Json::Value entry(Json::arrayValue);
        entry.append(std::atoi(call.args[0].c_str()));
        entry.append(static_cast<Json::Int64>(std::atoll(call.args[1].c_str())));
        running.append(entry);
    }
    (*out)["running"] = running;
    Json::Value sending(Json::arrayValue);
    for (const TestSupport::CloudCall& call : lib.CallsOf("Brook_Stream_StartSendStreamData"))
        sending.append(std::atoi(call.args[0].c_str()));
    (*out)["sending"] = sending;
    const StreamParam param = lib.GivenStreamParam();
    (*out)["mute"] = param.bMute;
    (*out)["direct"] = param.flags.bConfigDirect;
    cc_product_callbacks empty{};
    cc_set_device(&empty);
    xml_module_uninit();
    info_free_defaults();
    return 0;
}
