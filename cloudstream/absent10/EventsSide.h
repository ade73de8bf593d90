// The services of the events, uploads and playback side that a cloud
// session owns and calls: raw-data saving and relaying, direct and history
// uploads, and the event reporters (the partner reporter is built:
// cloudstream/events; P2P viewing is built: cloudstream/p2p). The other
// bodies are that side's; until it is built, `cloudstream_absent10` holds
// stand-ins that act as an absent feature (starts fail, queues are empty,
// counts are 0).
#pragma once

#include <cstdint>

#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/events/EventBatchPicture.h"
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

// The raw-data saver, its relay sender and the direct uploader are built:
// cloudstream/directstorage.






// The card's history uploader (cloudstream/sdcard).
class HistroyMediaUpload;

