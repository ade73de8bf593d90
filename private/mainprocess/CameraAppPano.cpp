// Operation 19 of the application table: a panorama picture piece goes to
// the pan-tilt module, which ends the sweep after the last one. An object of
// its own, so tests standing in for the event entry's neighbours still link.
#include "private/mainprocess/CameraAppParts.h"
#include "private/mainprocess/CloudSessionReach.h"
#include "private/mainprocess/ptz/PtzCommands.h"

int CameraAppSetPanoPicture(const void* picture, int length, int piece, int lastPiece) {
    return ptz_panorama_picture(CloudSession(), picture, length, piece, lastPiece);
}
