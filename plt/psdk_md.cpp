#include "plt/psdk_md.h"

// The motion engine is not part of the layer yet: nothing to set up.
int psdk_md_init(int width, int height) {
    (void)width;
    (void)height;
    return 0;
}

int psdk_md_uninit() { return 0; }
