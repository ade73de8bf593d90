// What registration's modes tell the server lookup: whether the cable mode
// runs and whether a mode has the user's information yet.
#pragma once

// 1 while the cable (wired) registration mode runs, else 0.
int IsCableModeRunning();
// 1 once a registration mode has obtained the user's information, else 0.
int IsUserInfoReceived();
