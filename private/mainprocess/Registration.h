// Registration of the device with an account (QR code, cable, access
// point, smart-link and WPS modes).
#pragma once

// Releases the smart-link registration object and stops its capture.
void registration_release_smartlink();
