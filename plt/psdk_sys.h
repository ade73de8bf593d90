// Start and stop of the platform: the run-time state and the chip's media
// system. Functions return 0 on success and -1 on failure.
#pragma once

#include "plt/psdk_config.h"
#include "plt/psdk_context.h"

// Clears the run-time state, records the product directory, configuration
// directory and module name in psdk_config and initialises the modules'
// parts of the state. Called once by the device box before psdk_sys_start.
int psdk_init(const char* app_dir, const char* conf_dir, const char* module_name);
int psdk_exit();

// Brings up the chip's media system and its presentation clock; logs and
// returns -1 at the first failing step (earlier steps are not undone).
int psdk_sys_start();
// Stops the media system; always 0.
int psdk_sys_stop();
