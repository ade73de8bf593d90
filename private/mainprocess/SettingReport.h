// Setting capabilities, default items and reports of the settings to the cloud.
#pragma once

// Stores the battery level (0 to 3) as the setting item `batterPower`.
int save_battery_power(int level);
