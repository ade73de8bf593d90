// The picture size of a stream's source, which OSD layers and covers are
// placed on, and the region-unit module they attach to.
#pragma once

#include "plt/psdk_context.h"
#include "plt/psdk_log.h"
#include "sim/mi/mi_divp.h"
#include "sim/mi/mi_vpe.h"

// MI_SUCCESS, or the code of the failed query.
MI_S32 psdk_osd_source_size(const psdk_video_stream& e, int* width, int* height, int* mod);

// Logged by the caller, so the line carries the caller's name.
#define PSDK_SOURCE_SIZE_ERROR(e, rc)                                                                         \
    ((e).src_mod == E_MI_MODULE_ID_DIVP                                                                       \
         ? PSDK_ERROR("MI_DIVP_GetOutputPortAttr(%d:%d) failed: 0x%08x\n", (e).src_chn, (e).src_port,         \
                      static_cast<unsigned>(rc))                                                              \
         : PSDK_ERROR("MI_VPE_GetPortMode(%d:%d) failed: 0x%08x\n", (e).src_chn, (e).src_port,                \
                      static_cast<unsigned>(rc)))
