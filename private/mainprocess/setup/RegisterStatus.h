// Registration's status as the rest of the core asks it (Register.cpp keeps
// it): whether the cable mode runs and whether a mode has the user's
// information yet. The server lookup is handed IsWiredBindWaiting by its
// callers.
#pragma once

// 1 while the cable (wired) registration mode runs, else 0.
int IsCableModeRunning();
// 1 once a registration mode has obtained the user's information, else 0.
int IsUserInfoReceived();
// 1 while the cable mode runs and no mode has the user's information yet
// (the relay then comes from the wired-bind address), else 0.
int IsWiredBindWaiting();
