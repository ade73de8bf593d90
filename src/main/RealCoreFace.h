// The camera core's own flat functions as the adaptor's core face.
#pragma once

#include "src/adaptor/CoreFace.h"

namespace Adaptor {

CoreFace RealCoreFace();

}  // namespace Adaptor
