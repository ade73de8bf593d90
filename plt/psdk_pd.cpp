#include "plt/psdk_pd.h"

// The detector is not part of the layer yet: nothing to set up.
int psdk_pd_init(int width, int height) {
    (void)width;
    (void)height;
    return 0;
}

int psdk_pd_uninit() { return 0; }
