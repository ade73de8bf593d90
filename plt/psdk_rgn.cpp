#include "plt/psdk_rgn.h"

// Regions are not part of the layer yet: nothing to open or close.
int rgn_init() { return 0; }

int rgn_uninit() { return 0; }
