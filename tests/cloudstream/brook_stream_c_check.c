/* The library's public header compiled as C: it must stay plain C, with the
 * records laid out as the C++ side sees them, and every function it names
 * must link from C (C linkage, unmangled names). */
#include "cloudstream/include/brook_stream.h"

size_t BrookStreamRecordSizeInC(int which);
int BrookStreamFunctionsInC(void);

size_t BrookStreamRecordSizeInC(int which) {
    switch (which) {
        case 0:
            return sizeof(StreamAppConfig);
        case 1:
            return sizeof(StreamCallbackParam);
        case 2:
            return sizeof(StreamParam);
        case 3:
            return sizeof(StreamEventInfo);
        case 4:
            return sizeof(MultiCameraResult);
        default:
            return sizeof(RelayAssignResult);
    }
}

typedef void (*BrookFn)(void);

/* Every interface function, referenced from C: the program links only when
 * each one is defined with C linkage. */
static const BrookFn kBrookFunctions[] = {
    (BrookFn)Brook_Stream_Init,
    (BrookFn)Brook_Stream_SetCallbackParam,
    (BrookFn)Brook_Stream_GetStreamParam,
    (BrookFn)Brook_Stream_SetStreamParam,
    (BrookFn)Brook_Stream_SetRunningConfig,
    (BrookFn)Brook_Stream_Start,
    (BrookFn)Brook_Stream_StartRelay,
    (BrookFn)Brook_Stream_StartProxy,
    (BrookFn)Brook_Stream_StartSendStreamData,
    (BrookFn)Brook_Stream_AfterApplySetting,
    (BrookFn)Brook_Stream_SetRefreshFlags,
    (BrookFn)Brook_Stream_Suspend,
    (BrookFn)Brook_Stream_Restore,
    (BrookFn)Brook_Stream_DisConnectServer,
    (BrookFn)Brook_Stream_Stop,
    (BrookFn)Brook_Stream_Stop_Stream,
    (BrookFn)Brook_Stream_GetVersion,
    (BrookFn)Brook_Stream_SetStreaming,
    (BrookFn)Brook_Stream_InitEventInfo,
    (BrookFn)Brook_Stream_SetEvent,
    (BrookFn)Brook_Stream_SetThumbnail,
    (BrookFn)Brook_Stream_UploadEventPicture,
    (BrookFn)Brook_Stream_SetPanoPicture,
    (BrookFn)Brook_Stream_PushEventBatchPicInfo,
    (BrookFn)Brook_Stream_ReqEventThumb,
    (BrookFn)Brook_Stream_PushAiDetectInfo,
    (BrookFn)Brook_Stream_SetStaticStatus,
    (BrookFn)Brook_Stream_CheckStaticByKey,
    (BrookFn)Brook_Stream_SetUsageImage,
    (BrookFn)Brook_Stream_QueryInfo,
    (BrookFn)Brook_Stream_AttachStreamBufferCb,
    (BrookFn)Brook_Stream_DetachStreamBufferCb,
    (BrookFn)Brook_Stream_SetStreamBufferCB,
    (BrookFn)Brook_Stream_GetLivePlayHandle,
    (BrookFn)Brook_Stream_GetFrameInfo,
    (BrookFn)Brook_Stream_ReleasePlayHandle,
    (BrookFn)Brook_Stream_SendXMPPMessage,
    (BrookFn)Brook_Stream_SendLogFile,
    (BrookFn)Brook_Stream_SetWorkLogPath,
    (BrookFn)Brook_Stream_WriteWorkLog,
    (BrookFn)Brook_Stream_ResetWorkLog,
    (BrookFn)Brook_Stream_MakeActionId,
    (BrookFn)Brook_Stream_SendWorkLog,
    (BrookFn)Brook_Stream_DeviceListNew,
    (BrookFn)Brook_Stream_FreeDeviceListNew,
    (BrookFn)Brook_Stream_GetCurrentSetting,
    (BrookFn)Brook_Stream_FreeCurrentSetting,
    (BrookFn)Brook_Stream_GetNewCurrentSetting,
    (BrookFn)Brook_Stream_SaveSettingByPaths,
    (BrookFn)Brook_Stream_SaveNewSettingByPaths,
    (BrookFn)Brook_Stream_SaveSettingAttrByPaths,
    (BrookFn)Brook_Stream_CameraAddV2,
    (BrookFn)Brook_Stream_FreeCameraAddV2Result,
    (BrookFn)Brook_Stream_GetWiredInfoV2,
    (BrookFn)Brook_Stream_GetWiredInfoV3,
    (BrookFn)Brook_Stream_CheckMultiCameraV2,
    (BrookFn)Brook_Stream_FreeMultiCameraInfo,
    (BrookFn)Brook_Stream_UpdateDeviceInfo,
    (BrookFn)Brook_Stream_UpdateDeviceUpdateStatus,
    (BrookFn)Brook_Stream_GetDeviceEntity,
    (BrookFn)Brook_Stream_SetDeviceEntity,
    (BrookFn)Brook_Stream_FreeDeviceEntity,
    (BrookFn)Brook_Stream_FaceDeviceSync,
    (BrookFn)Brook_Stream_FreeFaceDeviceSync,
    (BrookFn)Brook_Stream_FreeString
};

int BrookStreamFunctionsInC(void) {
    int linked = 0;
    size_t i;
    for (i = 0; i < sizeof kBrookFunctions / sizeof kBrookFunctions[0]; ++i) {
        if (kBrookFunctions[i]) ++linked;
    }
    return linked;
}
