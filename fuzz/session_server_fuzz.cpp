// What a cloud session does with the packets its relay server sends
// (cloudstream/session/RealStream.h): the input is one message body, decoded as
// the connection decodes it; a login response goes through the session's
// login-response step, a server command through its handler, and the
// texts it carries through the JSON steps (action setting, XMPP bodies); a
// message command through its dispatch (NVR control off: no playback
// threads) and its entries as playback control entries; a talk-back audio
// package through the talk rules, its audio to a player whose host counts
// the bytes (never more than the package carried), and again under another
// viewer's id (dropped while the first talks).
// The session answers with 0 or -1 and never crashes; what it keeps stays
// within its ranges.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <vector>

#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "fuzz/support/fuzz_support.h"

namespace {

std::atomic<long> g_sessionTalkHeard{0};

int SessionFuzzTalk(const char*, int length, int, int, int, int) {
    g_sessionTalkHeard += length;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RelayIpMgr cache;
    ConfigData config(cache, nullptr);
    StreamCallbackParam callbacks{};
    callbacks.pfAudioTalkCB = SessionFuzzTalk;
    config.SetConfig(kCfgCallbacks, &callbacks);
    StreamFaultInjector faults(false);
    CAudioTalk player(config, faults);
    RealStream session(config, cache, nullptr, faults, nullptr, &player);
    session.Init(0, 0);
    StreamParam p = session.Param();
    p.bSupportStatic = 1;
    session.SetStreamParam(p);

    RelayMessage message;
    std::vector<uint8_t> frameBytes(8192);
    RelayFrameBuffer frame{frameBytes.data(), static_cast<uint32_t>(frameBytes.size()), 0};
    if (!DecodeRelayMessage(data, size, &message, &frame)) return 0;
    if (message.has_media_package && message.media_package.type == 1) {
        g_sessionTalkHeard = 0;
        player.Start();
        session.HandleAudioRelayPkg(message.media_package, frame.data, frame.length);
        MediaPackage other = message.media_package;
        other.audiotalkid = const_cast<char*>("fuzz-other-viewer");
        session.HandleAudioRelayPkg(other, frame.data, frame.length);
        player.Stop();
        if (g_sessionTalkHeard > static_cast<long>(frame.length)) {
            FuzzSupport::Fail("the player got more audio than the package carried");
        }
    }
    if (message.has_login_response) session.ParseResponseInfo(message.login_response);
    if (message.has_server_cmd) {
        const int r = session.HandleServerCmd(nullptr, message);
        if (r != 0 && r != -1) FuzzSupport::Fail("server command result outside 0 and -1");
        session.OnActionSetting(message.server_cmd.content);
        session.CheckInternalMsg(message.server_cmd.content);
        session.CheckInternalMsg(message.server_cmd.extra_info);
    }
    if (message.has_msg_cmd) {
        const int r = session.HandleMessageCmd(message);
        if (r != 0 && r != -1) FuzzSupport::Fail("message command result outside 0 and -1");
        for (pb_size_t i = 0; i < message.msg_cmd.infos_count; ++i) {
            const NvrControlEntry e = ParseMessageInfo(message.msg_cmd.infos[i]);
            if (e.ip.size() > 63 || e.port < 0 || e.port > 65535) FuzzSupport::Fail("control entry out of range");
        }
        const int type = session.DirectUploaderType();
        if (type < 1 || type > 7 || type == 3) FuzzSupport::Fail("storage provider type outside the table");
    }
    if (session.SendDeviceLog() < 0 || session.SendDeviceLog() > 3) {
        FuzzSupport::Fail("work-log level outside 0..3");
    }
    for (int slot = 0; slot < RealStream::kEventSlots; ++slot) session.RecordDuration(slot);
    if (session.QueuedUsageImages() > 3) FuzzSupport::Fail("more than three usage images queued");
    ReleaseRelayMessage(&message);
    return 0;
}
