// Registration of the device with an account (QR code, cable, access
// point, smart-link and WPS modes).
#pragma once

// Releases the smart-link registration object and stops its capture.
void registration_release_smartlink();

#include "sdk/api/cc_api.h"

// The registration module's lifecycle and modes: 0 or a negative code.
int registration_init();
void registration_uninit();
int registration_start(int mode);
int registration_direct(cc_direct_register_info info);
int registration_qrcode(const char* text);
int registration_stop();
