// The core's release of the smart-link registration when the camera goes
// off; an object of its own, so the device tests can record the call.
#include "private/mainprocess/Registration.h"
#include "private/mainprocess/slink/SmartLinkThreads.h"

void registration_release_smartlink() { SmartLink::SmartLinkReleaseRun(); }
