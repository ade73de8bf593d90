// The C face of the direct uploader the cloud session holds: a handle made
// by RawDataUploadCreate and freed by RawDataUploadDestroy. Every call
// returns at once (with the value named) for a null handle or when the
// firmware's direct-upload support flag (configuration key 16) is off.
#pragma once

#include <cstdint>

#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/directstorage/saver/RawDataSave.h"

class ConfigData;
class ICRawDataUpload;
namespace BrookStream {
class IWorkLogManager;
}

struct RawDataUploader {
    ConfigData* config;
    ICRawDataUpload* upload;
};

// A started uploader; null without support, for provider 0 or when it
// cannot start. The provider itself comes again with the parameters.
RawDataUploader* RawDataUploadCreate(int provider, RawDataCallback callback, void* user);
// The same with the store and work log given (the product's otherwise).
RawDataUploader* RawDataUploadCreateWith(ConfigData& config, BrookStream::IWorkLogManager* workLog, int provider,
                                         RawDataCallback callback, void* user);
// Stops and frees.
void RawDataUploadDestroy(RawDataUploader* uploader);
void RawDataUploadSetDvrDays(RawDataUploader* uploader, int days);
// One object-storage parameter (entry type 1..3 of message command 2).
void RawDataUploadSetParam(RawDataUploader* uploader, int entryType, const char* key, const char* value, int flag,
                           const char* certPath);
// 0 ready, -1 failed [-1].
int RawDataUploadGetStatus(RawDataUploader* uploader);
// 1 when the uploader's first / second target is valid [0].
int RawDataUploadIsUseApp0Valid(RawDataUploader* uploader);
int RawDataUploadIsUseApp1Valid(RawDataUploader* uploader);
// A closed file for upload to target 0 or 1; results come back with 100 to 106.
void RawDataUploadOnFile(RawDataUploader* uploader, const RawFileRecord* file, int kind);
// Wall ms of the end of the last uploaded file; 0 none [0].
int64_t RawDataUploadLastTime(RawDataUploader* uploader);
