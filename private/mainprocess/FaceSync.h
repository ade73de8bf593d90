// The face list kept in step with the cloud's.
#pragma once

// One synchronisation: 0 or -1.
int FaceListSync();
// Queues the changes of a server face message: 1 when it was usable, else 0.
int handle_face_message(const char* text);
// The recognition text of a feature id (JSON, at most size - 1 characters
// and the terminator): 1, or 0 when it could not be made (out is then empty).
int FaceRecognitionEventText(const char* featureId, char* out, int size, int score);
