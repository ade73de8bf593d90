// The video processing unit (VPE): channel 0 takes the captured picture
// and scales it onto its output ports. Each operation logs what it does; a
// vendor failure is logged with the call's name and code and gives -1.
#pragma once

// Channel parameters and attributes for running mode `mode` (rotation is
// possible only in the frame modes 8 and 16), crop origin at (0, 0).
int vpe_create(int chn, int mode, int hdr, int width, int height, int format);
int vpe_destroy(int chn);
int vpe_start(int chn);
int vpe_stop(int chn);
// Writes a port's size and pixel format.
int vpe_setport(int chn, int port, int width, int height, int format);
// Enables a port and sets its output depth (a depth failure is only logged).
int vpe_startport(int chn, int port, int user_depth, int total_depth);
int vpe_stopport(int chn, int port);
// Turns the channel by (angle mod 360) rounded down to a multiple of 180:
// 180 turns the picture, anything else leaves it upright.
int vpe_rotate(int chn, int angle);
