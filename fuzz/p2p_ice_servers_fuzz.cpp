// An ICE-server reply as the cloud service sends it through signalling: the
// JSON text through the one bounded entry, then the tunnel client's queue
// and its handling (the list handed on, the NAT check, the next fetch).
// Every entry handed on must come from an object element of "uris".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/thread.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/tunnel/tunnel_client.h"

namespace {

ZODBase::thread* FuzzIceServersThread() {
    static ZODBase::autoThread* own = nullptr;
    if (!ZODBase::thread::current()) own = new ZODBase::autoThread;
    (void)own;
    return ZODBase::thread::current();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    ZODBase::thread* t = FuzzIceServersThread();
    Json::Value reply;
    if (!JsonParseText(reinterpret_cast<const char*>(data), size, &reply)) return 0;
    size_t objects = 0;
    const Json::Value& uris = JsonMember(reply, "uris");
    if (uris.isArray()) {
        for (const Json::Value& e : uris) objects += e.isObject();
    }
    size_t handed = 0;
    RIVU2D::tunnelClient::links l;
    l.mainThread = t;
    l.setIceServers = [&handed](const std::vector<RIVU2D::IceServerEntry>& list) { handed = list.size(); };
    l.natCheck = [](const std::string&, int) { return RIVU2D::NatTypeOpen; };
    int user = 0;
    {
        RIVU2D::tunnelClient client(&user, 4, l);
        client.initTunnelClient("127.0.0.1", 0, "127.0.0.1", 0);
        client.startTunnelClient();
        client.queueIceServerReply(reply);
        // The start's fetch, the reply and a NAT check: served now; the
        // timers are dropped with the client.
        ZODBase::message m;
        for (int i = 0; i < 8 && t->get(&m, 0); ++i) t->dispatch(&m);
    }
    if (handed > objects) abort();
    return 0;
}
