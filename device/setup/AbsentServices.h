// Device services on-device setup calls whose own code is not built yet:
// the speaker's prompts and locale, the Wi-Fi connect, the factory test and
// the video input's day/night switch. Each is marked PELUX_NOT_BUILT and
// answers what the idle service answers; the setup's links switch to the
// real services as they arrive.
#pragma once

namespace Device {
namespace SetupAbsent {

int PlayFile(const char* path);
int PlayTips(int id);
void ResetLocale();
void AbortConnect();
void FactoryTestStart(const char* code);
void FactoryTestStop();
int SetNightMode(int mode);

}  // namespace SetupAbsent

// The access-point provisioning "TavroSdkApMode", built with its own change.
class CTavroSdkApMode {
public:
    static CTavroSdkApMode* Instance();
    bool Start();
    bool Stop();
    // The setup text the phone sent; empty while there is none.
    int GetResult(char* text, int size);
};

}  // namespace Device
