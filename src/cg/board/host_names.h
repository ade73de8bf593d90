// Host names as the board knows them.
//
// On the camera a name is what the system resolver says. A simulated board
// carries its own "/etc/hosts" (the simulated cloud writes its names there):
// a name listed in it is answered from that file alone, so the host's
// resolver never sees the board's private names; every other name, and every
// name on the device itself, goes to getaddrinfo.
#pragma once

#include <netdb.h>

namespace Board {

// getaddrinfo(3) in shape and result: 0 with a list in *result, or an EAI_*
// code. The list is released with FreeHostResult, never with freeaddrinfo.
// Numeric addresses and AI_NUMERICHOST requests go straight to getaddrinfo;
// a listed name without an address of the asked family gives EAI_NONAME.
int ResolveHost(const char* name, const char* service, const struct addrinfo* hints,
                struct addrinfo** result);

// Releases a list of ResolveHost (null is ignored).
void FreeHostResult(struct addrinfo* result);

}  // namespace Board
