// The face list kept in step with the cloud's.
#pragma once

// One synchronisation: 0 or -1.
int FaceListSync();
