// The pan-tilt controller. Until the motor control joins, the head keeps
// the interface's answers: it starts and stops, moves nowhere and knows no
// angles.
#pragma once

#include "device/IPtz.h"

namespace Device {
namespace Internal {

class CPtz : public IPtz {
public:
    CPtz() = default;
    ~CPtz() override = default;
};

}  // namespace Internal
}  // namespace Device
