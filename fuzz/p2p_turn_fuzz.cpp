// What a TURN server sends to a relay port's entry: TURN-framed STUN (with
// MESSAGE-INTEGRITY checked under a fixed key), Data indications and
// ChannelData. The first byte picks the entry's state (bound channel 0x4001
// to 127.0.0.2:3480, locked, key made); the rest is the datagram.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "libjingle/base/network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/relay_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace RIVU2D;
    const uint8_t flags = data[0];
    ZODBase::network net("lo", ZODBase::IPAddress(0x7F000001u));
    relayPort* relay = new relayPort(ZODBase::thread::current(), nullptr, &net, net.ip(),
                                     "mbzjxhePqbEt", "fuzz-password-000000");
    protocolAddress server;
    server.address = ZODBase::socketAddress("127.0.0.1", 9);
    relay->addServerAddress(server);
    relayEntry* entry = relay->firstEntry();
    if (flags & 1) {
        remotePeer* peer = relay->channels().createChannelBinding(
            ZODBase::socketAddress("127.0.0.2", 3480), 0x4001);
        peer->bound = 1;
    }
    if (flags & 2) entry->setLocked();
    if (flags & 4) {
        const std::string realm = "test", nonce = "n0nce";
        relay->setRealmNonce(&realm, &nonce);
        relay->makeKey();
    }
    entry->onServerPacket(reinterpret_cast<const char*>(data) + 1, size - 1);
    delete relay;
    ZODBase::message m;
    while (ZODBase::thread::current()->get(&m, 0)) ZODBase::thread::current()->dispatch(&m);
    return 0;
}
