// Device services the application shell calls whose own code is not built
// yet: the voice prompts and the work log. Each is marked PELUX_NOT_BUILT,
// logs what it was asked ("play tips(1)", "work log(...)") and answers
// what the real service answers when it has nothing to do; callers switch
// to the real services as they arrive (Device::ISpeaker,
// Manager::IWorkLogManager).
#pragma once

namespace Quennaris {
namespace Pending {

// Plays voice prompt `id` (1 is the welcome prompt).
bool PlayTips(int id);

// Work log `index`: one record; false (the work log never gets a
// directory in this product, so its writes are dropped).
bool WriteWorkLog(int index, int type, const char* category, const char* event,
                  const char* text);

}  // namespace Pending
}  // namespace Quennaris
