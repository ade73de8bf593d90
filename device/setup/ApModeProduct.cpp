// The product's access-point provisioning: settings from the device
// configuration, the network service, the device box's module id, the
// notice bus, and the setup thread waiting for its result.
#include "device/setup/ApMode.h"

#include "bases/bus/NoticeManager.h"
#include "device/conf/IDeviceBox.h"
#include "device/conf/DeviceConf.h"
#include "device/network/Network.h"
#include "device/setup/SetupThread.h"
#include "src/base/src/TestSeam.h"

namespace Device {

namespace {

CTavroSdkApMode::Links ApModeProductLinks() {
    CTavroSdkApMode::Links links;
    links.config = DeviceConfGetProductText;
    links.network = [] { return INetwork::Instance(); };
    // The device box's module id ("Board" of its device information).
    links.moduleId = [] {
        std::string id;
        IDeviceBox* box = IDeviceBox::Instance();
        if (!box || !box->GetDeviceInfo("Board", id)) id.clear();
        return id;
    };
    links.notify = [](const char* name, const void* data, int size) {
        Manager::INoticeManager::Instance()->Notify(name, data, size);
    };
    links.signalSetup = [](int code) { CSetupThread::Instance()->SignalResult(code); };
    return links;
}

}  // namespace

CTavroSdkApMode* CTavroSdkApMode::Instance() {
    if (CTavroSdkApMode* seam = Base::TestSeam<CTavroSdkApMode>::Current()) return seam;
    static CTavroSdkApMode apMode(ApModeProductLinks());
    return &apMode;
}

}  // namespace Device
