// Setting capabilities, default items and reports of the settings to the cloud.
#pragma once

// Stores the battery level (0 to 3) as the setting item `batterPower`.
int save_battery_power(int level);
// Reports the connected network's name as the setting item `wifiNetWork`;
// the cloud's result (0 on success).
int save_wifi_setting(const char* name);
