// The board's pins. The image controls switch the IR-cut filter with the
// day/night mode: 0 day, 1 night.
#pragma once

int psdk_board_set_ircut(int night);
