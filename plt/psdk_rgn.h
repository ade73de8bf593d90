// The region unit (overlays and covers). The video pipeline opens it when
// it starts and closes it when it stops.
#pragma once

int rgn_init();
int rgn_uninit();
