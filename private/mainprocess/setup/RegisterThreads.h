// The bodies of registration's mode threads and the stop of the smart-link
// and WPS captures. Each body runs until its mode's stop flag is 1 and sets
// it when it ends by itself (RegisterModeEnded).
#pragma once

#include "sdk/api/cc_api.h"

void RunQrMode();
void RunCableMode();
void RunApMode();
void RunSmartLinkMode();
void RunWpsMode();
void StopSmartLinkCapture();
void StopWpsCapture();
// Marks the mode as ended (its stop flag 1), without joining its thread.
void RegisterModeEnded(int mode);

// Registration from a record the product filled; from a scanned QR text.
int RegisterDirect(const cc_direct_register_info &info);
int RegisterDirectQrcode(const char *text);
