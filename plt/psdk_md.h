// Motion detection on the raw analysis frames. The video pipeline calls
// init with the motion frame size when it starts and uninit when it stops.
#pragma once

int psdk_md_init(int width, int height);
int psdk_md_uninit();
