// The NAT type check the P2P client runs once at start: the classic STUN
// tests of RFC 3489 against one server, from two blocking UDP sockets on
// port and port + 1, in 60 ms rounds. It blocks its caller for the check's
// length (at least seven rounds). Diagnostics go to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace RIVU2D {

enum NatType {
    NatTypeUnknown = 0,
    NatTypeCheckFailure = 1,
    NatTypeOpen = 2,
    NatTypeBlocked = 3,
    NatTypeFullCone = 4,
    NatTypeRestrictedCone = 5,
    NatTypePortRestrictedCone = 6,
    NatTypeSymmetric = 7,
    NatTypeFirewall = 8,
};

struct StunAddress4 {
    uint32_t addr = 0;  // host order
    uint16_t port = 0;
};

// A server address or port of 0 gives NatTypeCheckFailure without a socket.
NatType stunNatType(const StunAddress4& server, bool verbose, bool* preservePort, bool* hairpin,
                    int localPort, StunAddress4* address);
// -1 on failure (reported on standard error).
int openPort(uint16_t port, uint32_t interfaceIp, bool verbose);
bool getMessage(int fd, char* buf, int* size, uint32_t* srcIp, uint16_t* srcPort, bool verbose);
bool sendMessage(int fd, const char* buf, int length, uint32_t dstIp, uint16_t dstPort, bool verbose);
void stunSendTest(int fd, const StunAddress4& dest, int testNum, bool verbose);

// The parsed answer, zeroed before parsing: what a half-parsed answer leaves
// unread reads as absent.
struct NatCheckResponse {
    uint8_t id[16] = {};
    bool hasMapped = false;
    StunAddress4 mapped;
    bool hasChanged = false;
    StunAddress4 changed;
};
// False when the bytes are no whole answer of the check's attribute table.
bool natCheckParseResponse(const char* data, size_t size, NatCheckResponse* out, bool verbose);
// The 28-byte request: type 1, length 8, the id (test number first), CHANGE-REQUEST.
size_t natCheckEncodeRequest(int testNum, char out[28]);

}  // namespace RIVU2D

extern "C" {
// The client's entry: a random local port 16384..32767 on 0.0.0.0, verbose
// off; the result is kept as the process's NAT type.
int checkNatType(const char* serverIp, int serverPort);
// "CheckFailure" .. "Firewall" for 1..8, "Unknown" for anything else.
const char* natTypeName(int type);
// The last check's result, 0 before any.
int localNatType(void);
}
