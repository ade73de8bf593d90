// All units of the simulated media interface.
#pragma once

#include "sim/mi/mi_ai.h"
#include "sim/mi/mi_ao.h"
#include "sim/mi/mi_common.h"
#include "sim/mi/mi_divp.h"
#include "sim/mi/mi_isp.h"
#include "sim/mi/mi_ive.h"
#include "sim/mi/mi_rgn.h"
#include "sim/mi/mi_sed.h"
#include "sim/mi/mi_snr.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/mi_venc.h"
#include "sim/mi/mi_vif.h"
#include "sim/mi/mi_vpe.h"
