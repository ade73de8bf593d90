// The smart-encode detector (SED): watches the smart-encode scaler's output
// for moving objects and steers an attached encoder channel. Unlike the
// rest of the layer these calls return 1 on success and 0 on failure.
#pragma once

int psdk_sed_create(int chn, int width, int height, int fps, int divp_chn);
int psdk_sed_destroy(int chn);
int psdk_sed_attch_venc(int chn, int venc_chn);
int psdk_sed_detach_venc(int chn, int venc_chn);
int psdk_sed_start(int chn);
int psdk_sed_stop(int chn, int venc_chn);
