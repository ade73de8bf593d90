// How the device information record and the product wrappers reach the
// parameter store (config.cfg, by key index) and the profile's setting
// items (config.xml, by item name), which modules of their own keep. The
// product's port answers through those modules; tests install one of their
// own to say what is stored and to see what is written.
#pragma once

#include "private/mainprocess/store/ConfigFile.h"  // the key indexes (ConfigFileParamId)

struct CoreSettingsPort {
    // The key's value as text into out (NUL-terminated, cut to size): 0, or
    // -1 when the key cannot be read.
    int (*getParamText)(int key, char* out, int size);
    int (*setParamInt)(int key, int value);
    // A profile item as a number: 0 and the value, or -1 (value untouched)
    // when the item cannot be read.
    int (*getItemInt)(const char* item, int* value);
    int (*setItemInt)(const char* item, int value);
    // Stores a text value of the key: 0 or -1.
    int (*setParamText)(int key, const char* text);
};

// The installed port, or the product's.
const CoreSettingsPort& core_settings();
// Installs a port for the whole process (it must outlive its use); null
// brings back the product's.
void core_settings_install(const CoreSettingsPort* port);

// The product's port: keys through the parameter store (ConfigFileGetOps),
// profile items through the setting accessors (xml_module.h; the items the
// core's modules use are listed in CoreSettingsPort.cpp).
extern const CoreSettingsPort kCoreSettingsProductPort;
