// Log collection and upload.
#pragma once

// Sends the core log when it is full (key uploadlog 1).
void LogUploadRegisterFullCallback();
