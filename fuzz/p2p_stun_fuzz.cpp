// What a P2P port receives: the marker prefix, the STUN codec in both
// framings, the port's check handling (getStunMessage, the unknown-address
// path and a connection's read path) and a request manager's matching of
// raw bytes. Sixteen '@' in the input stand for the port's username
// fragment, so checks with a valid user name are reachable. A message the
// codec accepts must write back to bytes it accepts again, unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "libjingle/base/byte_buffer.h"
#include "libjingle/base/network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/port.h"
#include "libjingle/stunmsg/stun_message.h"
#include "libjingle/stunmsg/stun_request.h"

namespace {

using namespace RIVU2D;

// A port that sends nowhere: only its receive path is under test.
class StunFuzzPort : public port {
public:
    StunFuzzPort(ZODBase::thread* t, ZODBase::network* net)
        : port(t, "local", nullptr, net, net->ip()) {}
    void prepareAddress() override {}
    connection* createConnection(const candidate& remote, int) override {
        connection* c = new proxyConnection(this, 0, remote);
        addConnection(c);
        return c;
    }
    int sendTo(const void*, size_t size, const ZODBase::socketAddress&, bool) override {
        return static_cast<int>(size);
    }
    int setOption(ZODBase::socket::option, int) override { return 0; }
    int getError() override { return 0; }
};

void StunFuzzRoundTrip(const std::string& bytes, int framing) {
    ZODBase::byteBuffer in(bytes.data(), bytes.size());
    stunMessage first;
    first.setFraming(framing);
    if (!first.read(&in)) return;
    ZODBase::byteBuffer out;
    first.write(&out);
    const std::string written(out.data(), out.length());
    if (written.size() != kStunHeaderSize + first.length()) {
        FuzzSupport::Fail("written size disagrees with the length field");
    }
    ZODBase::byteBuffer again(written.data(), written.size());
    stunMessage second;
    second.setFraming(framing);
    if (!second.read(&again) || again.length() != 0) FuzzSupport::Fail("written message refused");
    ZODBase::byteBuffer out2;
    second.write(&out2);
    if (std::string(out2.data(), out2.length()) != written) FuzzSupport::Fail("not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const char* p = bytes.data();
    size_t n = bytes.size();
    const bool wrap = stripConfusionPrefix(&p, &n);
    if (wrap && (n + 8 != bytes.size() || n < 1)) FuzzSupport::Fail("prefix strip size");
    std::string rest(p, n);

    StunFuzzRoundTrip(rest, STUN_FRAMING_CLASSIC);
    StunFuzzRoundTrip(rest, STUN_FRAMING_RFC5389);

    ZODBase::network net("lo", ZODBase::IPAddress(0x7F000001u));
    StunFuzzPort* owner = new StunFuzzPort(ZODBase::thread::current(), &net);
    const std::string marker(16, '@');
    for (size_t at = rest.find(marker); at != std::string::npos; at = rest.find(marker, at + 16)) {
        rest.replace(at, 16, owner->usernameFragment());
    }
    const ZODBase::socketAddress stranger("127.0.0.2", 4000);
    owner->onReadPacket(rest.data(), rest.size(), stranger, wrap);

    candidate remote;
    remote.protocol = "udp";
    remote.username = std::string(16, '#');
    remote.address = ZODBase::socketAddress("127.0.0.3", 5000);
    connection* conn = owner->createConnection(remote, 2);
    conn->ping(1);
    conn->onReadPacket(rest.data(), rest.size(), wrap);
    conn->onReadPacket(rest.data(), rest.size(), wrap);

    // A manager whose outstanding request has the input's id.
    stunRequestManager manager(ZODBase::thread::current());
    if (rest.size() >= kStunHeaderSize) {
        stunMessage* m = new stunMessage();
        m->setType(STUN_BINDING_REQUEST);
        m->setTransactionId(rest.substr(4, kStunTransactionIdLength));
        manager.send(new stunRequest(m));
    }
    manager.checkResponse(rest.data(), rest.size());
    delete owner;
    return 0;
}
