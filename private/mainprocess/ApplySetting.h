// Applying the stored settings and the profile to the product.
#pragma once

// 0 or -1.
int ApplyDeviceSettings();
