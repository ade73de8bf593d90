// The face list kept in step with the cloud's.
#pragma once

// One synchronisation: 0 or -1.
int FaceListSync();
// Queues the changes of a server face message: 1 when it was usable, else 0.
int handle_face_message(const char* text);
