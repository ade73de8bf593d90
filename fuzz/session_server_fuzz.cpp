// What a cloud session does with the packets its relay server sends
// (cloudstream/session/RealStream.h): the input is one message body, decoded as
// the connection decodes it; a login response goes through the session's
// login-response step, a server command through its handler, and the
// texts it carries through the JSON steps (action setting, XMPP bodies); a
// message command through its dispatch (NVR control off: no playback
// threads) and its entries as playback control entries.
// The session answers with 0 or -1 and never crashes; what it keeps stays
// within its ranges.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RelayIpMgr cache;
    ConfigData config(cache, nullptr);
    StreamFaultInjector faults(false);
    RealStream session(config, cache, nullptr, faults);
    session.Init(0, 0);
    StreamParam p = session.Param();
    p.bSupportStatic = 1;
    session.SetStreamParam(p);

    RelayMessage message;
    if (!DecodeRelayMessage(data, size, &message, nullptr)) return 0;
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
    ReleaseRelayMessage(&message);
    return 0;
}
