// Device services the application shell calls whose own code is not built
// yet: the voice prompts. Marked PELUX_NOT_BUILT, it logs what it was asked
// ("play tips(1)") and answers what the real service answers when it has
// nothing to do; callers switch to the real service as it arrives
// (Device::ISpeaker).
#pragma once

namespace Quennaris {
namespace Pending {

// Plays voice prompt `id` (1 is the welcome prompt).
bool PlayTips(int id);

}  // namespace Pending
}  // namespace Quennaris
