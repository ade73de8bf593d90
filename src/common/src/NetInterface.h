// Queries about the device's own network state: MAC and interface
// addresses, netmask, default gateway, ARP entries and name lookup. They
// ask the kernel of the process's network namespace (ioctl, netlink,
// "/proc/net"); "ip route" runs through the command runner. Every text
// output is bounded by its size and NUL-terminated. Result codes as each
// function states.
#pragma once

#include <cstddef>

namespace Utils {

constexpr int kInterfaceNameSlot = 64;

// MAC of an interface through SIOCGIFHWADDR as 12 lower-case hex digits
// (out holds 13 bytes); up to 10 tries 100 ms apart while the address is
// missing or all zero. 1 or 0.
int GetInterfaceMac(int sock, const char* iface, char* out);
// With an interface: its MAC. Without: the interfaces of "/proc/net/dev"
// in order ("lo" and "sit*" skipped) until one yields a MAC. 1 or 0.
int GetMacAddress(char* out, const char* iface = nullptr);
// The interface names (at most 10) in 64-byte slots, allocated with
// malloc into *names (the caller frees). The count; -1 when the list
// cannot be read, -2 when out of memory.
int GetInterfaceNames(char** names);
// IPv4 address as dotted text. 0, or -1.
int GetIpv4AddrByIfaceName(const char* iface, char* out, size_t length);
// The interface's global unicast IPv6 address as inet_ntop text. 0, or -1.
int GetIpv6AddrByIfaceName(const char* iface, char* out, size_t size);
// Gateway of the default IPv4 route of the main table (netlink). 1 or 0.
int GetDefaultGateway(char* out, size_t length);
// The gateway word of the first "default" line of "ip route". 0, or -1.
int GetGatewayByIpRoute(char* out, size_t size);
// IPv4 text of the name's first address (the board's names first). 1 or 0.
int GetIpByHostName(const char* host, char* out, size_t length);
// HW address column of the "/proc/net/arp" entry of exactly this address.
// 0, or -1.
int GetMacByArp(const char* address, char* out, size_t size);
// The interface's netmask as dotted text ("255.255.255.0"); empty when it
// has none. 0, or -1 when the kernel cannot be asked.
int GetNetmaskByIfaceName(const char* iface, char* out, size_t size);
// The interface's MAC as upper-case pairs joined by ':'. 1 or 0.
int GetMacByIfaceName(const char* iface, char* out, size_t size);
// Removes leading blanks in place.
void TrimLeft(char* text);

}  // namespace Utils
