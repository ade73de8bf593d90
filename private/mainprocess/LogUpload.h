// Log collection and upload.
#pragma once

// Sends the core log when it is full (key uploadlog 1).
void LogUploadRegisterFullCallback();
// The local log listener a phone reads while the camera is its access
// point: 0, or -1 when it cannot start; the stop waits for it.
int UpLoadLogStart();
int UpLoadLogStop();
