// People detection on downscaled analysis frames. The video pipeline calls
// init with the motion frame size when it starts and uninit when it stops.
#pragma once

int psdk_pd_init(int width, int height);
int psdk_pd_uninit();
