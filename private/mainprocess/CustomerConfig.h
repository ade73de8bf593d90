// The customer configuration: pulled from the cloud after each login and
// applied. Results 0, -1, or -5978 when the cloud could not be reached.
#pragma once

int CustomerConfigPreApply();
int CustomerConfigLoad();
void StopBriskoSchedules();
