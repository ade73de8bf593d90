// The service on-device setup calls whose own code is not built yet: the
// access-point provisioning. Marked PELUX_NOT_BUILT, it answers what the
// idle service answers (nothing received).
#pragma once

namespace Device {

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
