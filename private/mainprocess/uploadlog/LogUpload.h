// Log collection and upload.
#pragma once

// Sends the core log when it is full (key uploadlog 1).
void LogUploadRegisterFullCallback();
// The local log listener a phone reads while the camera is its access
// point: 0, or -1 when it cannot start; the stop waits for it.
int UpLoadLogStart();
int UpLoadLogStop();
// Starts an upload of the logs of a type to server 0, 1 or 2 (a null or
// empty URL keeps the stored one) unless one runs: 1.
int UploadLogToServer(int server, const char* url, int type);
// Downloads a script (plain, or an enciphered package for the product) and
// runs it; on the caller's thread.
void ThirdPartDownloadScript(const char* url, int enciphered);
