// Drives the P2P library for pytest: one JSON command per input line, one
// JSON line per result on standard output, every library log line as
// {"log": LINE, "level": N} in between.
//
//   {"cmd": "networks"}  -> {"networks": [{"name", "ip", "key", "object"}]}
//                           (object: which manager object, the same across calls)
//   {"cmd": "interfaces"} -> {"interfaces": [{"name", "address", "netmask", "running"}]}
//                           (the library's own address enumeration, unfiltered)
//   anything else        -> {"error": TEXT}
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bases/common/json_util.h"
#include "libjingle/base/network.h"
#include "libjingle/p2p_log.h"

namespace {

void ProbePrint(const Internal::Json::Value& value) {
    std::string line = JsonToString(value);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void ProbeLogLine(int level, const char* line, uint16_t length) {
    Internal::Json::Value out(Internal::Json::objectValue);
    std::string text(line, length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out["log"] = text;
    out["level"] = level;
    ProbePrint(out);
}

class ProbeSession {
public:
    void run(const std::string& line) {
        Internal::Json::Value cmd;
        if (!JsonParseText(line, &cmd) || !cmd.isObject()) return fail("not a JSON object");
        const std::string name = GetJsonString(cmd, "cmd");
        if (name == "networks") return networks();
        if (name == "interfaces") return interfaces();
        fail("unknown command");
    }

private:
    void fail(const char* why) {
        Internal::Json::Value out(Internal::Json::objectValue);
        out["error"] = why;
        ProbePrint(out);
    }

    void networks() {
        std::vector<ZODBase::network*> list;
        m_manager.getNetworks(&list);
        Internal::Json::Value out(Internal::Json::objectValue);
        Internal::Json::Value& nets = out["networks"] = Internal::Json::Value(Internal::Json::arrayValue);
        for (ZODBase::network* n : list) {
            auto id = m_objects.emplace(n, static_cast<int>(m_objects.size())).first->second;
            Internal::Json::Value entry(Internal::Json::objectValue);
            entry["name"] = n->name();
            entry["ip"] = n->ip().toString();
            entry["key"] = n->name() + "%" + n->ip().toString();
            entry["object"] = id;
            nets.append(entry);
        }
        ProbePrint(out);
    }

    static std::string addressText(const sockaddr* a) {
        if (!a) return std::string();
        if (a->sa_family == AF_INET) {
            return ZODBase::IPAddress(reinterpret_cast<const sockaddr_in*>(a)->sin_addr).toString();
        }
        if (a->sa_family == AF_INET6) {
            return ZODBase::IPAddress(reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr).toString();
        }
        return std::string();
    }

    void interfaces() {
        ZODBase::interfaceAddress* list = nullptr;
        if (ZODBase::getInterfaceAddresses(&list) != 0) return fail("enumeration failed");
        Internal::Json::Value out(Internal::Json::objectValue);
        Internal::Json::Value& all = out["interfaces"] = Internal::Json::Value(Internal::Json::arrayValue);
        for (ZODBase::interfaceAddress* e = list; e; e = e->next) {
            Internal::Json::Value entry(Internal::Json::objectValue);
            entry["name"] = e->name;
            entry["address"] = addressText(e->address);
            entry["netmask"] = addressText(e->netmask);
            entry["running"] = (e->flags & IFF_RUNNING) != 0;
            all.append(entry);
        }
        ZODBase::freeInterfaceAddresses(list);
        ProbePrint(out);
    }

    ZODBase::networkManager m_manager;
    std::map<ZODBase::network*, int> m_objects;
};

}  // namespace

int main() {
    initP2PLog();
    setP2PLogCallback(&ProbeLogLine);
    ProbeSession session;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) session.run(line);
    }
    shutdownP2PLog();
    return 0;
}
