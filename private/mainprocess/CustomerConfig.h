// The customer configuration: pulled from the cloud after each login and
// applied. Results 0, -1, or -5978 when the cloud could not be reached.
#pragma once

int CustomerConfigPreApply();
int CustomerConfigLoad();
void StopBriskoSchedules();
// The next pull of the device entities is a full one.
void ResetBriskoLoadTime();
// The ability description as a JSON array text for the registration request
// (malloc'd, the caller frees it): 0, or -1 when out is null or none is made.
int GetAbilityDesc(char** out);
// Applies a customer configuration message the server pushed.
void NotifyBriskoMessage(const char* message);
