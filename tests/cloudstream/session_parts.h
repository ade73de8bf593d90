// The collaborators a cloud-session test builds its sessions over: the
// manual clock, an address cache, a work log that keeps its lines, a store
// over both and a fault injector that is off.
#pragma once

#include "cloudstream/ConfigData.h"
#include "cloudstream/RelayIpMgr.h"
#include "cloudstream/StreamFaultInjector.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace CloudTest {

struct SessionParts {
    Board::Clock::ManualScope clock_;
    RelayIpMgr cache_;
    RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
    StreamFaultInjector faults_{false};
};

}  // namespace CloudTest
