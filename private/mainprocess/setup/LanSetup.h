// The access-point exchange with the phone: while the camera is its own
// access point, the phone sends JSON datagrams to a UDP port (key
// exchange, credentials, Wi-Fi list, device information) and the camera
// answers each to its sender.
//
// The socket is bound to the interface the product names (network
// operation 4), never to every interface: a host on a wired network must
// not bind the camera to another account or read its identity. The
// exchange key travels in the clear, so the ciphering is obfuscation only.
//
// UDP port 20188 is shared with the device-side access-point provisioning,
// which also listens there with address reuse; a unicast datagram reaches
// only one of the two sockets, so the two never run at once (the adaptor's
// registration mask chooses).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "private/mainprocess/setup/QrcodeParse.h"

constexpr int kLanSetupPort = 20188;

// The caller's buffers, filled by a credentials request (sizes of
// QrcodeParse.h; the time-zone offset kSetupOffsetSize).
struct LanSetupBuffers {
    char* ssid;
    char* password;
    int32_t* mode;
    char* user;
    char* code;
    char* locale;
    char* shortPk;
    char* offset;
    char* userKey;
};

// Runs the exchange on the port until the credentials arrived (0) or the
// stop flag is set (-1). -1 at once when the product names no interface or
// the socket cannot be bound to it (the caller tries again later). Waits
// in 1 s steps on the clock seam. `waiting` (when given) is 1 while the
// exchange waits for its first datagram, else 0.
int lan_get_route_info(int port, const std::atomic<int>* stop, std::atomic<int>* waiting,
                       const LanSetupBuffers& out);
// The device-information reply, json-c's spaced form.
void LanInfoReply(std::string* out, const char* ssid, int replyCode);
