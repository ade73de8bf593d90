// The services of the events, uploads and playback side that a cloud
// session owns and calls: raw-data saving, relaying and direct upload
// (cloudstream/directstorage), the event reporters and result queues
// (cloudstream/events), P2P viewing (cloudstream/p2p) and the card's
// history upload (cloudstream/sdcard).
#pragma once

#include <cstdint>

#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/events/EventBatchPicture.h"
#include "cloudstream/events/FaceDetect.h"
#include "cloudstream/events/FaceRecog.h"
#include "cloudstream/events/HeatMapDetect.h"
#include "cloudstream/events/MixedThirdFace.h"
#include "cloudstream/directstorage/saver/RawDataSave.h"
#include "cloudstream/directstorage/upload/RawDataRelay.h"
#include "cloudstream/directstorage/upload/RawDataUpload.h"
#include "cloudstream/sdcard/EventThumbMgr.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/p2p/P2pBuffer.h"

class StreamBufMgr;
class StreamGopInfo;
struct StreamFrameDesc;
struct StreamPacket;

// The card's history uploader (cloudstream/sdcard).
class HistroyMediaUpload;

