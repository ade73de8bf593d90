#include "plt/psdk_board.h"

// The board's pins are not part of the layer yet: nothing to drive.
int psdk_board_set_ircut(int night) {
    (void)night;
    return 0;
}
