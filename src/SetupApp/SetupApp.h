// The setup application: turns provisioning data that arrives as notices
// ("QrcodeSet" texts, "QrcodeSetData" bytes, "FactoryReset") into actions:
// joining the factory line's Wi-Fi and contacting its PC, switching to a
// wired network, registering by a code, or a factory reset after a MAC
// check. It keeps no state: each call works with the links it is given
// (the functions without links use the product's own). Start and stop do
// nothing.
//
// Text codes are lines separated by "\n"; the first line picks the kind:
//   "xxx1"  factory line: PC address, PC port, SSID, password, mode
//   "xxx2"  wired: registration code, wired mode (then three static lines)
//   "xxx3"  factory command: "reset" and a MAC address
// Byte codes start with a byte of 0x80 or above; only 0xA1 is known:
// 4 address bytes, 2 port bytes (low first), then SSID, password, mode
// lines.
//
// Results: non-zero on success, 0 on failure.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace CloudApp {
class ICloudApp;
}
namespace Device {
class INetwork;
}
namespace FactoryService {
class CFactoryLine;
}

namespace SetupApp {

struct Links {
    Device::INetwork* network = nullptr;            // Wi-Fi joins, the MAC
    FactoryService::CFactoryLine* factory = nullptr;  // the factory PC's orders
    std::function<void(int state)> ledState;        // the face board's LEDs
    // The camera application component, or null when it is absent.
    std::function<std::shared_ptr<CloudApp::ICloudApp>()> app;
    // "DeviceID" of the device box.
    std::function<std::string()> deviceId;
    // Where the factory PC's address is kept (a device path).
    std::string factoryIpFile = "/etc/factoryip.txt";
};

// The product's links: the device's network service and face board, the
// factory line's one instance and the registered component.
const Links& ProductLinks();

bool Start();
bool Stop();

// "QrcodeSet" text: SetupByLines for a text beginning with "xxx", else 1.
int SetupByText(const char* text);
int SetupByText(const Links& links, const char* text);
// "QrcodeSetData" bytes: 0 for null data or at most 1 byte; byte codes go
// to SetupForASerial, texts beginning with "xxx" to SetupByLines; others 1.
int SetupByCode(const void* data, int length);
int SetupByCode(const Links& links, const void* data, int length);
// Dispatches on the first line; 0 for an unknown one.
int SetupByLines(const Links& links, const char* text);
int SetupFactory(const Links& links, const char* rest);
int SetupWired(const Links& links, const char* rest);
int SetupFactoryEx(const Links& links, const char* rest);
int SetupForASerial(const Links& links, const void* data, int length);
// Hands the request to the camera application component's FactoryReset;
// its result, or 0 when the component is absent.
int FactoryReset(int flag);
int FactoryReset(const Links& links, int flag);
// The component's Setup with the arguments and the device id (the device
// box's "DeviceID" when none is given); its result, or 0.
int Setup(const char* a, const char* b, const char* c, const char* d, const char* deviceId);
int Setup(const Links& links, const char* a, const char* b, const char* c, const char* d,
          const char* deviceId);

}  // namespace SetupApp
