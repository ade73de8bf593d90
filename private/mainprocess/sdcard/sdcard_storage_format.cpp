// The card format: recording stops (the recorder's handed-in stop),
// the product formats the card, the core's folders come back.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_stores.h"
#include "src/cg/board/clock.h"

int SetStorageFormat(CSDCardRecorder* recorder) {
    cc_product_callbacks table{};
    cc_get_device(&table);
    if (!table.cc_product_storage_format_cb) return 1;
    SDCardStopRecording(recorder);
    Board::Clock::SleepUs(1000000);
    SDK_LOG(2, "format sdcard start\n");
    if (table.cc_product_storage_format_cb() < 0) {
        SDK_LOG(8, "format sdcard failed\n");
        return 0;
    }
    SDK_LOG(2, "format sdcard success\n");
    info_check_create_sdcard_folder();
    return 1;
}
