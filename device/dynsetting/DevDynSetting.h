// The dynamic settings: a small JSON document of tuning values the cloud
// service pushes, kept in "/etc/conf/dynsetting.cfg", whose named members
// ("3|120|7") are parsed into up to ten integers and handed to the
// receiver registered for the name.
//
// A name is in force only when the document's "v1" text contains it (a
// plain substring test: "isp1" counts inside "isp10"). Names are 1 to 8
// characters. The functions run on device-box and adaptor threads: the
// state is under one lock and receivers are called outside it. All return
// 1 for success and 0 for failure.
#pragma once

#include "device/dynsetting/DevDynSettingParams.h"

// Loads the stored document; 0 when there is none (nothing is kept).
int InitDevDynSetting();
// Drops the document and every registration.
int DeinitDevDynSetting();
// Appends a receiver for the name; the same name may be registered twice.
int RegisterDevDynSettingCallback(const char* name, DevDynSettingCallback callback);
// Fills *params from the current document; 0 when the name is not in force
// or its text cannot be read (*params is then left as it was).
int GetDevDynSettingParams(const char* name, DevDynSettingParams* params);
int GetDynSettingParamsByName(const char* name, DevDynSettingParams* params);
// Takes a new document: stores it (kept in memory even when the file
// cannot be written) and calls every receiver with its record. 0 for a
// null text or the document already in force (no receiver is called).
int SetDevDynSetting(const char* json);
// Calls every receiver with an empty record, drops the document and
// removes the file.
int ClearDevDynSetting();
