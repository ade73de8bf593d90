#include "tests/support/coreprobe/coreprobe_web.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/http/WebInterface.h"
#include "src/cg/board/clock.h"

namespace {

struct WebProbeArgs {
    Json::Value all;
    std::string Text(const char* name) const {
        const Json::Value& v = all[name];
        return v.isString() ? v.asString() : std::string();
    }
    // Null for an absent member, so requests see "not given".
    const char* Opt(const char* name) {
        if (!all[name].isString()) return nullptr;
        kept.push_back(all[name].asString());
        return kept.back().c_str();
    }
    const char* Req(const char* name) {
        kept.push_back(Text(name));
        return kept.back().c_str();
    }
    int Int(const char* name, int fallback) const {
        return all[name].isInt() ? all[name].asInt() : fallback;
    }
    std::vector<std::string> kept = std::vector<std::string>();
    WebProbeArgs() { kept.reserve(64); }
};

void WebProbeAddresses(char* addresses, int64_t timestamp, uint8_t ipv6, Json::Value* out) {
    if (addresses) (*out)["addresses"] = addresses;
    std::free(addresses);
    (*out)["timestamp"] = static_cast<Json::Int64>(timestamp);
    (*out)["ipv6"] = ipv6;
}

void WebProbeAddResult(const CameraAddResult& r, const std::vector<char>& message,
                       Json::Value* out) {
    Json::Value& rec = (*out)["record"];
    rec["unifiedId"] = r.unifiedId;
    rec["token"] = r.token;
    rec["did"] = r.did;
    rec["newProductKey"] = r.newProductKey;
    rec["newSecret"] = r.newSecret;
    rec["lookupServer"] = r.lookupServer;
    rec["region"] = r.region;
    (*out)["message"] = message.data();
    (*out)["message_terminated"] = message.back() == '\0';
}

}  // namespace

int WebRun(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    WebProbeArgs a;
    if (args.size() != 2 || !JsonParseText(args[1], &a.all) || !a.all.isObject()) {
        (*out)["error"] = "web REQUEST '{...}'";
        return 0;
    }
    const std::string& request = args[0];
    // The stage the requests set lives in the probe's Core's registration.
    info_init_defaults();
    // A fixed signing time: the clock stands at it (the requests' waits end
    // with the simulated cloud's answers, which always come).
    std::unique_ptr<Board::Clock::ManualScope> clock;
    if (a.all["now_ms"].isIntegral()) {
        clock.reset(new Board::Clock::ManualScope(Board::Clock::MonotonicUs(), a.all["now_ms"].asInt64() * 1000));
    }
    info_set_device_type(a.all.isMember("device_type") ? a.Text("device_type").c_str()
                                                       : "IPCamera");
    if (a.all.isMember("web_address")) info_set_web_address(a.Text("web_address").c_str());

    const char* host = a.Req("host");
    const char* key = a.Req("key");
    const char* secret = a.Req("secret");
    const char* token = a.Opt("token");
    const char* deviceId = a.Req("device_id");
    const char* serial = a.Req("serial");
    const char* model = a.Req("model");
    char* addresses = nullptr;
    int64_t timestamp = -2;
    uint8_t ipv6 = 0;
    int ret = 0;
    // The stage a registration would hand the requests that set it.
    RegisterStageRecord stage;
    if (request == "sign") {
        WebSignature sig;
        ret = SignWebRequest(key, secret, token, a.Req("path"), a.Text("body"), &sig);
        (*out)["time"] = sig.time;
        (*out)["signature"] = sig.signature;
    } else if (request == "register") {
        ret = GetRegisterAddressAndUTCTimeByHttpc(host, key, secret, deviceId, serial, model,
                                                  a.Int("direct_flow", 0), &addresses, &timestamp,
                                                  &ipv6, &stage);
        WebProbeAddresses(addresses, timestamp, ipv6, out);
    } else if (request == "wired") {
        ret = GetWiredBindServerAddress(host, key, secret, deviceId, serial, model, &addresses,
                                        &timestamp, &ipv6);
        WebProbeAddresses(addresses, timestamp, ipv6, out);
    } else if (request == "servers") {
        ret = GetServerAddressListByDns(host, key, secret, token, deviceId, serial, model,
                                        a.Int("case_code", 0), a.Opt("last_region"), &addresses,
                                        &timestamp, &ipv6);
        WebProbeAddresses(addresses, timestamp, ipv6, out);
    } else if (request == "utc") {
        ret = GetServerUTCTime(host, key, secret, token, deviceId, serial, model, &timestamp,
                               &addresses);
        WebProbeAddresses(addresses, timestamp, 0, out);
    } else if (request == "relay") {
        RelayServerAnswer answer{};
        std::snprintf(answer.ip, sizeof answer.ip, "%s", a.Text("old_ip").c_str());
        std::snprintf(answer.ipv6, sizeof answer.ipv6, "%s", a.Text("old_ipv6").c_str());
        ret =
            GetRelayServerIpByLookup(host, key, secret, token, deviceId, serial,
                                     a.Int("strategy", 0), a.Int("direct_flow", 0), &answer, &ipv6);
        (*out)["ip"] = answer.ip;
        (*out)["port"] = answer.port;
        (*out)["ipv6_address"] = answer.ipv6;
        (*out)["ipv6_port"] = answer.ipv6Port;
    } else if (request == "add" || request == "add2") {
        CameraAddResult result{};
        std::vector<char> message(static_cast<size_t>(a.Int("message_size", 128)) + 1, 'M');
        message.back() = '\0';
        const size_t capacity = message.size() - 1;
        std::memset(message.data(), 0, capacity);
        if (request == "add") {
            ret = CameraAddByHttpc(host, key, secret, a.Req("user"), a.Req("short_token"), deviceId,
                                   model, a.Req("comment"), a.Opt("ability"), a.Req("locale"),
                                   a.Req("fw"), a.Req("app"), serial, a.Req("short_pk"),
                                   a.Opt("add_token"), message.data(), capacity, &result, &stage);
        } else {
            ret = CameraAddByHttpcV2(host, a.Req("auth_code"), deviceId, model, a.Req("comment"),
                                     a.Opt("ability"), a.Req("fw"), a.Req("app"), serial,
                                     a.Opt("add_token"), message.data(), capacity, &result, &stage);
        }
        WebProbeAddResult(result, message, out);
    } else if (request == "download") {
        std::string url;
        ret = QueryDownloadUrl(a.all["request"], &url);
        (*out)["url"] = url;
    } else if (request == "faces") {
        std::vector<char> list(static_cast<size_t>(a.Int("list_size", 4096)), '\0');
        ret =
            GetFaceListByDns(host, key, secret, a.Req("token"), deviceId, list.data(), list.size());
        (*out)["list"] = list.data();
    } else if (request == "facestatus") {
        ret = ReportFaceRegStatusByDns(host, key, secret, a.Req("token"), deviceId,
                                       a.Req("person_id"), a.Int("status", 1));
    } else if (request == "relaydata") {
        ret = ThirdBfReportInfo(a.Req("sim_id"), a.Req("mac_id"), a.Req("user_id"));
    } else {
        (*out)["error"] = "unknown request " + request;
        return 0;
    }
    (*out)["result"] = ret;
    (*out)["stage"] = GetRegisterStageName(GetRegisterStage(&stage));
    return 0;
}
