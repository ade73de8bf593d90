// The image analysis engine: numbered engine handles.
#include "sim/mi/sim_core.h"

using namespace SimMi;

MI_S32 MI_IVE_Create(MI_IVE_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_SYS_NOTREADY);
    if (handle < 0 || handle >= MI_IVE_MAX_HANDLE) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_INVALID_CHNID);
    if (!c.ive.insert(handle).second) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_EXIST);
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Destroy(MI_IVE_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_SYS_NOTREADY);
    if (!c.ive.erase(handle)) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}
