// The video capture unit (VIF): device 0 takes the sensor's picture, its
// channel 0 port 0 hands it to the video processing unit. Each operation
// logs what it does; a vendor failure is logged with the call's name and
// code and gives -1.
#pragma once

#include "sim/mi/mi_snr.h"

// Device 0's attributes from the sensor pad, then the device enabled.
int vif_start(int hdr, const MI_SNR_PADInfo_t* pad);
int vif_stop();
// Port attributes: the capture window (0, 0, capture size) scaled to
// width x height. A capture smaller than the requested size fails.
int vif_setport(int chn, int port, int cap_width, int cap_height, int width, int height, int format);
int vif_startport(int chn, int port);
int vif_stopport(int chn, int port);
