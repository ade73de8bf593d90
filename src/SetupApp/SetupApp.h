// The setup application: turns provisioning data that arrives as notices
// into actions. Start and stop do nothing (it keeps no state). The
// provisioning handlers themselves are not built yet; their entries log so
// and answer as the real ones do for input they do not act on.
#pragma once

namespace SetupApp {

bool Start();
bool Stop();

// "QrcodeSet" text; 1.
int SetupByText(const char* text);
// "QrcodeSetData" bytes; 0 for null data or at most 1 byte, else 1.
int SetupByCode(const void* data, int length);
// Hands the request to the camera application component's FactoryReset;
// its result, or 0 when the component is absent.
int FactoryReset(int flag);

}  // namespace SetupApp
