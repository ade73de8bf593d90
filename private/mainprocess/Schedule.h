// The schedule process: the schedule tasks and their alarm mask, as the rest
// of the core asks about them.
#pragma once

// The schedule service's answer to the cloud library's schedule query.
int ScheduleQueryConfig(void* out);
