#include "src/SetupApp/SetupApp.h"

#include "src/adaptor/ICloudApp.h"
#include "src/base/src/Log.h"

namespace SetupApp {

bool Start() { return true; }
bool Stop() { return true; }

int SetupByText(const char* text) {
    (void)text;  // may hold Wi-Fi credentials: never logged
    PELUX_NOT_BUILT();
    return 1;
}

int SetupByCode(const void* data, int length) {
    BASE_LOG(3, "code(%p) bytes(%d)\n", data, length);
    if (!data || length <= 1) {
        BASE_LOG(8, "invalid argument!\n");
        return 0;
    }
    PELUX_NOT_BUILT();
    return 1;
}

int FactoryReset(int flag) {
    auto app = Base::Detail::GetComponent<CloudApp::ICloudApp>(CloudApp::kCloudAppKey);
    if (!app) return 0;
    return app->FactoryReset(flag);
}

}  // namespace SetupApp
