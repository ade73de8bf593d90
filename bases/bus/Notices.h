// The notices of the system: every name published on the notice bus, with
// what its data block holds. Publishers and subscribers use these constants,
// never their own spellings of the names.
//
// A size is the int passed with the data. Data is valid only during the
// delivery; receivers copy what they keep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Manager {
namespace Notice {

// Reset of on-device setup. Three publishers, three payloads:
//  - key press (reset or call key): the text "SHORT_KEY", size 9 (no
//    terminating zero counted);
//  - setup thread, when its setup loop starts: no data block; its silent
//    flag (0 or 1) travels in place of the data pointer, size 0;
//  - local command server: null, size 0.
// So receivers read the data only when the size is kShortKeySize; with any
// other size the pointer is not an address and must not be dereferenced.
constexpr char QrcodeReset[] = "QrcodeReset";
constexpr char ShortKeyText[] = "SHORT_KEY";
constexpr int kShortKeySize = 9;

// A setup text read from a QR code: NUL-terminated, size = length + 1. The
// setup thread's signal-100 notice sends the empty text with size 0.
constexpr char QrcodeSet[] = "QrcodeSet";
// Text-link setup data: the bytes of a buffer and their count (size 0 from
// the setup thread).
constexpr char QrcodeSetData[] = "QrcodeSetData";
// Access-point setup text: NUL-terminated, size = length + 1.
constexpr char APModeSet[] = "APModeSet";
// Access-point mode asks for a log upload: null, size 0.
constexpr char APModeUploadLog[] = "APModeUploadLog";
// Published only by the local command server's generic notify command:
// JSON text, size = its length.
constexpr char WPSModeSet[] = "WPSModeSet";
// Long press of the reset key (long-press factory restore enabled): null, 0.
constexpr char OnFactoryRestore[] = "OnFactoryRestore";
// Generic notify command only: JSON text.
constexpr char FactoryReset[] = "FactoryReset";
// Generic notify command only: JSON text; the configuration is restored.
constexpr char ConfigReset[] = "ConfigReset";
// Generic notify command only: a 32-bit key identifier when data is present.
constexpr char KeyEvent[] = "KeyEvent";
// Generic notify command only: JSON object text with "Action", "Device"
// and "MountPoint".
constexpr char Hotplug[] = "Hotplug";
// One parsed link, address or route message of the kernel: the network
// change record, size kNetworkChangeSize.
constexpr char NetworkManager[] = "NetworkManager";
constexpr int kNetworkChangeSize = 776;
// An address came or went on an interface other than "lo": null, size 0.
constexpr char DeviceNetChg[] = "DeviceNetChg";
// An address was added on "eth0": null, size 0.
constexpr char WiredNetworkDetect[] = "WiredNetworkDetect";

// Detection notices of the event filter: a DetectInfo, size kDetectInfoSize.
constexpr char Detect[] = "Detect";
constexpr char BodyDetect[] = "bodyDetect";
constexpr char PtzStatus[] = "ptzStatus";
constexpr char GetDst[] = "getDst";          // every field 0
constexpr char PanoPicture[] = "PanoPicture";  // time 0

}  // namespace Notice

// The payload of the detection notices: 32 bytes, little-endian words in
// this order. The record never leaves the process.
//
// The detail record of a body, pan-tilt or panorama event is addressed by
// the leading 64-bit field, which holds a whole pointer on any host (0 when
// there is no detail); the record is valid only during the delivery. The
// value field keeps the event's integer (0 where an event has none).
struct DetectInfo {
    uint64_t detail;    // address of the detail record, 0 for none
    uint64_t timeMs;    // event time, ms since the epoch (0 for "getDst", "PanoPicture")
    int32_t type;       // detection code
    int32_t action;     // 0 start, 1 stop
    int32_t value;
    int32_t reserved;   // always 0

    void SetDetail(const void* record) {
        detail = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
    }
    template <class T>
    const T* Detail() const {
        return reinterpret_cast<const T*>(static_cast<uintptr_t>(detail));
    }
};

static_assert(sizeof(DetectInfo) == 32, "detection notice payload is 32 bytes");
static_assert(offsetof(DetectInfo, detail) == 0, "detail at 0");
static_assert(offsetof(DetectInfo, timeMs) == 8, "time at 8");
static_assert(offsetof(DetectInfo, type) == 16, "type at 16");
static_assert(offsetof(DetectInfo, action) == 20, "action at 20");
static_assert(offsetof(DetectInfo, value) == 24, "value at 24");
static_assert(offsetof(DetectInfo, reserved) == 28, "reserved at 28");

namespace Notice {
constexpr int kDetectInfoSize = static_cast<int>(sizeof(DetectInfo));
}

// The payload of "NetworkManager": one link, address or route change, 776
// bytes. After the type come six text fields of 128 bytes (terminated
// within the field) whose meaning depends on the type, then the route
// priority; bytes a type does not use are zero.
struct NetworkChange {
    enum Type : int32_t {
        kLinkUp = 0,  // link added or changed
        kLinkDown = 1,
        kAddressAdded = 2,
        kAddressRemoved = 3,
        kRouteAdded = 4,
        kRouteRemoved = 5,
        kNone = 0xFFFF,
    };
    static constexpr size_t kTextSize = 128;

    int32_t type;
    // Link records: interface name, hardware address, then the loopback,
    // up and running flags in the first three bytes of text[2].
    // Address records: address, broadcast address, interface name, label.
    // Route records: destination, source, preferred source, gateway, input
    // and output interface.
    char text[6][kTextSize];
    uint8_t priority;  // route records: low 8 bits of the priority
    uint8_t pad[3];

    const char* LinkName() const { return text[0]; }
    bool LinkLoopback() const { return text[2][0] != 0; }
    bool LinkUp() const { return text[2][1] != 0; }
    bool LinkRunning() const { return text[2][2] != 0; }
    const char* Address() const { return text[0]; }
    const char* Broadcast() const { return text[1]; }
    const char* AddressInterface() const { return text[2]; }
    const char* AddressLabel() const { return text[3]; }
};

static_assert(sizeof(NetworkChange) == 776, "network change record is 776 bytes");
static_assert(offsetof(NetworkChange, text) == 4, "texts at 4");
static_assert(offsetof(NetworkChange, priority) == 772, "priority at 772");
static_assert(Notice::kNetworkChangeSize == static_cast<int>(sizeof(NetworkChange)),
              "the notice size is the record's");

}  // namespace Manager
