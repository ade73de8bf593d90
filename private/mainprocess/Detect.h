// The detection process thread: the core's housekeeping thread that
// decides about SD recording and hands registration results to the product.
#pragma once

// Size of a registration result record: error code, user text, error text,
// user key text.
constexpr int kDetectRegisterRecordSize = 648;

// Asks the thread to check the SD card now and wakes it.
void DetectRequestSDCheck();
// Hands a registration result (product code, 648-byte record, copied) to
// the thread, which passes it to the product.
void DetectDeliverRegisterResult(int code, const void* record);

// The thread's lifecycle, its reset after the account was cleared, the SD-card
// status it acts on and the system-time timer beside it.
int DetectThreadStart();
void DetectThreadStop();
void DetectThreadReset();
void DetectSDCardStatus(int status);
void DetectStopSystemTimeTimer();
