#include "cloudstream/directstorage/upload/RawDataUpload.h"

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"

namespace {

bool RawUploadOn(RawDataUploader* uploader) {
    return uploader && uploader->upload && uploader->config && uploader->config->FwSupportDirect();
}

}  // namespace

RawDataUploader* RawDataUploadCreate(int provider, RawDataCallback callback, void* user) {
    ConfigData* config = ConfigData::Instance();
    if (!config) return nullptr;
    return RawDataUploadCreateWith(*config, BrookStream::GetWorkLogManager(1), provider, callback, user);
}

RawDataUploader* RawDataUploadCreateWith(ConfigData& config, BrookStream::IWorkLogManager* workLog, int provider,
                                         RawDataCallback callback, void* user) {
    if (!config.FwSupportDirect() || provider == 0) return nullptr;
    CObsOssS3Upload* upload = new CObsOssS3Upload(config, workLog);
    upload->SetCallback(callback, user);
    if (!upload->Start()) {
        delete upload;
        return nullptr;
    }
    return new RawDataUploader{&config, upload};
}

void RawDataUploadDestroy(RawDataUploader* uploader) {
    // Freed even when support was switched off meanwhile: nothing leaks.
    if (!uploader) return;
    if (uploader->upload) uploader->upload->Stop();
    delete uploader->upload;
    delete uploader;
}

void RawDataUploadSetDvrDays(RawDataUploader* uploader, int days) {
    if (RawUploadOn(uploader)) uploader->upload->SetDvrDays(days);
}

void RawDataUploadSetParam(RawDataUploader* uploader, int entryType, const char* key, const char* value, int flag,
                           const char* certPath) {
    if (RawUploadOn(uploader)) uploader->upload->SetUploadParam(entryType, key, value, flag, certPath);
}

int RawDataUploadGetStatus(RawDataUploader* uploader) {
    return RawUploadOn(uploader) ? uploader->upload->GetUploadStatus() : -1;
}

int RawDataUploadIsUseApp0Valid(RawDataUploader* uploader) {
    return RawUploadOn(uploader) && uploader->upload->IsUseApp0Valid() ? 1 : 0;
}

int RawDataUploadIsUseApp1Valid(RawDataUploader* uploader) {
    return RawUploadOn(uploader) && uploader->upload->IsUseApp1Valid() ? 1 : 0;
}

void RawDataUploadOnFile(RawDataUploader* uploader, const RawFileRecord* file, int kind) {
    if (RawUploadOn(uploader)) uploader->upload->OnFile(file, kind);
}

int64_t RawDataUploadLastTime(RawDataUploader* uploader) {
    return RawUploadOn(uploader) ? uploader->upload->GetLastUploadTime() : 0;
}
