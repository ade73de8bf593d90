#include "src/SetupApp/PendingServices.h"

#include "src/base/Log.h"

namespace Quennaris {
namespace Pending {

bool PlayTips(int id) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "play tips(%d)\n", id);
    return true;
}

bool WriteWorkLog(int index, int type, const char* category, const char* event,
                  const char* text) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "work log(%d) type(%d) %s/%s text(%s)\n", index, type, category ? category : "",
             event ? event : "", text ? text : "");
    return false;
}

}  // namespace Pending
}  // namespace Quennaris
