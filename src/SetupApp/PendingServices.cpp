#include "src/SetupApp/PendingServices.h"

#include "src/base/Log.h"

namespace Quennaris {
namespace Pending {

bool PlayTips(int id) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "play tips(%d)\n", id);
    return true;
}

}  // namespace Pending
}  // namespace Quennaris
