#include "tests/support/coreprobe/coreprobe_lookup.h"

#include <cstring>

#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/http/CaBundle.h"
#include "private/mainprocess/jwttoken/Jwt.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"

namespace {

std::string LookupProbeText(const Json::Value& all, const char* name, const char* fallback) {
    return all[name].isString() ? all[name].asString() : fallback;
}

std::string LookupProbeStored(int key) {
    char text[kConfigStringMax + 1] = {};
    return ConfigFileGetOps()->GetParamEx(key, text, sizeof text) == 0 ? text : "";
}

Json::Value LookupProbeRecord(const RelayAssignResult& r) {
    Json::Value v;
    v["ip1"] = r.ip1;
    v["port1"] = r.port1;
    v["ip2"] = r.ip2;
    v["port2"] = r.port2;
    v["is_proxy"] = r.is_proxy;
    v["strategy"] = r.strategy;
    return v;
}

}  // namespace

int LookupRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    Json::Value a;
    if (args.size() != 2 || !JsonParseText(args[1], &a) || !a.isObject()) {
        (*out)["error"] = "lookup run WHAT '{...}'";
        return 0;
    }
    const std::string& what = args[0];
    // The web interface's requests; the server's time goes to device
    // behaviours with no core modules of their own: the product's clock only.
    LookupRequests requests;
    requests.serverTime = [](int64_t utcMs) { CDeviceBehaviour(CDeviceBehaviour::Links()).CheckSyncSystime(utcMs); };
    CLookupPacing pacing(requests);
    info_init_defaults();
    info_set_config_path("/etc/conf");
    info_set_ca_file_path("/opt/pelux/ca-bundle-add.crt");
    info_set_device_id(LookupProbeText(a, "device_id", "AA:BB:CC:DD:EE:01").c_str());
    info_set_serial_number(LookupProbeText(a, "serial", "SNLOOK1").c_str());
    info_set_model_id(LookupProbeText(a, "model", "M1").c_str());
    if (a["device_key"].isString()) info_set_device_key(a["device_key"].asCString());
    info_set_register_flag(a["register_flag"].asBool() ? 1 : 0);
    if (a["lookup"].isString())
        info_set_lookup_address(LookupProbeText(a, "region", "").c_str(), a["lookup"].asCString());
    info_set_lookup_state(a["case_code"].isInt() ? a["case_code"].asInt() : 0);

    if (what == "callback") {
        const int count = a["count"].isInt() ? a["count"].asInt() : 1;
        const std::string strategy = LookupProbeText(a, "strategy", "");
        for (int i = 0; i < count; ++i) {
            RelayAssignResult record{};
            LookupLinks links;
            links.accountCheck = core_check_local_account;
            const int ret = pacing.RelayAddress(strategy.empty() ? nullptr : strategy.c_str(), &record, links);
            (*out)["results"].append(ret);
            (*out)["records"].append(LookupProbeRecord(record));
        }
    } else if (what == "servers") {
        (*out)["result"] = GetServerListAndCheckTime(pacing.Requests());
    } else if (what == "time") {
        (*out)["result"] = pacing.SyncTime();
    } else if (what == "addtoken") {
        (*out)["token"] = GetAddToken(a["now"].isInt64() ? a["now"].asInt64() : 0);
    } else if (what == "cert") {
        (*out)["result"] =
            CheckUpdateCAFile(LookupProbeText(a, "url", "").c_str(), info_get_ca_file_path());
    } else if (what == "dns") {
        char host[256] = {};
        (*out)["result"] = GetDnsAddress(host, sizeof host);
        (*out)["host"] = host;
    } else {
        (*out)["error"] = "unknown lookup " + what;
        return 0;
    }
    char buffer[256];
    const char* text = info_get_lookup_address(buffer, sizeof buffer);
    (*out)["lookup"] = text ? text : "";
    text = info_get_lookup_region(buffer, sizeof buffer);
    (*out)["region"] = text ? text : "";
    text = info_get_web_address(buffer, sizeof buffer);
    (*out)["web_address"] = text ? text : "";
    (*out)["case_code"] = info_get_lookup_state();
    (*out)["dns_interval"] = info_get_dns_access_interval();
    (*out)["lookup_interval"] = info_get_lookup_access_interval();
    (*out)["lastrelayipport"] = LookupProbeStored(CONFIG_LASTRELAYIPPORT);
    (*out)["keepliveserver"] = LookupProbeStored(CONFIG_KEEPLIVESERVER);
    int32_t udp = 0;
    ConfigFileGetOps()->GetParamEx(CONFIG_RELAYUDPPORT, &udp, sizeof udp);
    (*out)["relayudpport"] = udp;
    return 0;
}
