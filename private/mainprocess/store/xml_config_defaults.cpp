// The built-in default profile, written when the device has no config.xml.
#include <cstring>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/xml_config_detail.h"

namespace XmlConfigDetail {
namespace {

struct DefaultItem {
    uint8_t id;
    const char* name;
    // Null for a structured item, which the default profile leaves out.
    const char* value;
};

// Document order. imageType comes twice; lookups find the first, "0".
constexpr DefaultItem kDefaultItems[] = {
    {0, "title", "just test"},
    {1, "description", "audio=2"},
    {4, "status", "On"},
    {5, "volumeMute", "On"},
    {9, "DVRPlan", "2-Week trial"},
    {10, "motionDetection", "On"},
    {11, "motionSensitivity", "52"},
    {13, "motionSensitivityLevel", "0"},
    {14, "soundDetection", "On"},
    {15, "soundSensitivity", "90"},
    {16, "soundSensitivityLevel", "0"},
    {18, "faceDetection", "On"},
    {19, "faceSensitivity", "1"},
    {20, "recordTo", "Cloud"},
    {21, "infraredLight", "Auto"},
    {23, "nightVision", "Auto"},
    {25, "cloudRecord", "On"},
    {27, "statusLight", "On"},
    {28, "HDVideo", "On"},
    {29, "backgroundAudioStreaming", "Off"},
    {31, "wifiNetWork", "xqv-2.4G"},
    {33, "macAddress", ""},
    {34, "deviceType", ""},
    {35, "videoQuality", "high"},
    {36, "zoomScale", "0"},
    {37, "cameraSound", "On"},
    {38, "antiFlicker", "50"},
    {39, "cameraImageRotate", "0"},
    {41, "notificationInterval", "10"},
    {43, "networkQuality", "1"},
    {44, "wifiQuality", "1"},
    {45, "pirDetection", "On"},
    {46, "batteryMode", "Off"},
    {47, "mechicalShutter", "On"},
    {49, "phoneNotification", "On"},
    {50, "emailNotification", "Off"},
    {51, "tamperDetection", "On"},
    {52, "offlineConfig", "On"},
    {53, "temperature", "28"},
    {55, "personStatus", "Off"},
    {58, "imageType", "0"},
    {59, "speechRecognition", "Off"},
    {60, "reboot", "On"},
    {61, "log", "On"},
    {62, "opticalZoom", "50"},
    {64, "sdcardFeature", "0"},
    {70, "recordTime", "15"},
    {71, "PIRSensitivity", "90"},
    {73, "bellRing", "On"},
    {74, "usedScene", "0"},
    {30, "timeZone", "Asia/Shanghai"},
    {75, "PIRStatus", "On"},
    {76, "sceneFeature", "31"},
    {40, "motionRegions", nullptr},
    {77, "alarmBuzz", nullptr},
    {78, "fullDuplexTalk", "Off"},
    {6, "scheduleTurnOff", nullptr},
    {56, "sdCard", nullptr},
    {79, "selfDefine", ""},
    {80, "selfUnreg", "Off"},
    {81, "deviceLensPTZ", nullptr},
    {82, "p2pthumb", "Off"},
    {83, "quorvel", "Off"},
    {84, "liveCtrl", "Off"},
    {85, "light", "Off"},
    {86, "lightFeature", "Off"},
    {87, "acoustoOptic", "Off"},
    {88, "acoustoOpticFeature", "Off"},
    {2, "webSocket", ""},
    {3, "newp2p", ""},
    {57, "model", ""},
    {58, "imageType", ""},
    {89, "resolution", "1080x720"},
    {90, "peopleDetection", "0ff"},
    {91, "peopleDetectionNotify", "OffByManual"},
    {93, "ptzPano", "0ff"},
    {101, "motionTrack", "Off"},
    {102, "localPlaybackMode", "1"},
    {104, "motionTrackBackTime", "30"},
    {105, "directStorage", "Off"},
    {108, "cruiseSchedules", nullptr},
    {118, "paymentDetection", "Off"},
    {119, "paymentRegions", nullptr},
    {120, "paymentDuration", "10"},
    {121, "offdutyDetection", "Off"},
    {122, "offdutyRegions", nullptr},
    {123, "scheduleOffduty", nullptr},
    {124, "offdutyDuration", "300"},
    {130, "pictureQuality", nullptr},
};

}  // namespace

void BuildDefault(TiXmlDocument& doc, XmlCapabilityCallback capability) {
    doc.Clear();
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* profile = new TiXmlElement("profile");
    doc.LinkEndChild(profile);
    TiXmlElement* general = new TiXmlElement("general");
    profile->LinkEndChild(general);
    for (const DefaultItem& d : kDefaultItems) {
        if (!d.value) {
            const void* custom = nullptr;
            SDK_LOG(2, "custom : %p\n", custom);
            continue;
        }
        TiXmlElement* item = new TiXmlElement(d.name);
        SetElementText(item, d.value);
        if (capability) {
            int support = 1;
            char key[64] = {};
            if (capability(d.id, &support, key, sizeof key) == 0) {
                item->SetAttribute("Support", support);
                key[sizeof key - 1] = '\0';
                if (key[0] != '\0') item->SetAttribute("SupportKey", key);
            }
        }
        general->LinkEndChild(item);
    }
}

}  // namespace XmlConfigDetail
