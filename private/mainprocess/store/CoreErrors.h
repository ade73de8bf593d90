// Result codes the camera core's modules share (beside 0 and the -1 or -2
// of single operations, which each header states).
#pragma once

// An invalid argument, or a key index above the store's table.
constexpr int kCoreErrInvalidParam = static_cast<int>(0xCC008802u);
// A path the operation needs is empty.
constexpr int kCoreErrEmptyPath = static_cast<int>(0xCC008803u);
// The configuration directory cannot be created.
constexpr int kCoreErrCreateDir = static_cast<int>(0xCC008804u);
// The runtime library's generic failure (cg_result 0xC0000001).
constexpr int kCoreErrFailed = static_cast<int>(0xC0000001u);
// A Wi-Fi connection through the product failed.
constexpr int kCoreErrWifiConnect = static_cast<int>(0xCC008C01u);
// Every failure of a pan-tilt wrapper.
constexpr int kCoreErrPtz = static_cast<int>(0x8FFFFFFFu);
