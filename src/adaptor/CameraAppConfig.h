// The application record the entry point builds and hands to the camera
// application (Quennaris::CCameraApp::Config), which passes a copy to the
// camera application component and on to the adaptor. The texts belong to
// the caller and stay valid only during the call that receives them;
// receivers copy what they keep.
#pragma once

struct CameraAppConfig {
    const char* name;      // "Camera"
    const char* version;   // "%d.%d.%d.%d"
    const char* keyId;     // product key id
    const char* secret;    // product secret (never logged)
    const char* moduleId;  // module id from the version script, or ""
};
