// The detection manager (src/manager/DetectManager.h). Not built yet: this
// stand-in has the start, stop and enable the run loop and the adaptor
// drive, logs "not built yet" and is replaced by the manager library's own.
#pragma once

#include "src/manager/DetectManager.h"

// Registers the stand-in's factory once; passes its argument through.
int InitDetectManagerStandIn(int previous);
