// Video detection (intrusion): an interface without behaviour. Every call
// does nothing and returns 0, so no detection is ever reported.
#pragma once

int psdk_vdf_init();
int psdk_vdf_uninit();
int psdk_vdf_set_region(int x, int y, int width, int height);
int psdk_vdf_set_param(int sensitivity, int threshold, int interval);
int psdk_vdf_start();
int psdk_vdf_stop();

// A detection thread body that nothing starts: names its thread
// "vdf_thread", waits 10 seconds, logs and ends.
void* psdk_vdf_thread(void* data);
