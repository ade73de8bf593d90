// The daylight-saving data's links over the device record and a cloud
// session: the record's configuration directory and the session's query of
// a zone's data (store/DstInfo.h takes them with each call).
#pragma once

#include <memory>

#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/DstInfo.h"

// A null session asks nothing.
DstLinks DeviceDstLinks(std::shared_ptr<const CloudSessionFace> cloud);
