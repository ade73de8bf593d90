// The pointer lists under the session's message lists, the XMPP list's
// drop rules and pick, and the buffer list's keyed replies. On the manual
// clock: message ages are seam time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/buffers/MsgLists.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/buffers/PtrList.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

int Value(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
void* Ptr(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

std::vector<int> Values(const CMPtrList& list) {
    std::vector<int> out;
    for (PtrListPos pos = list.GetHeadPosition(); pos;) out.push_back(Value(list.GetNext(pos)));
    return out;
}

TEST(PtrList, PositionsInsertionsAndRemovals) {
    for (int perBlock : {0, 4}) {
        SCOPED_TRACE(perBlock ? "pooled" : "heap");
        CMPtrListEx pooled(perBlock ? perBlock : 1);
        CMPtrList heap;
        CMPtrList& list = perBlock ? static_cast<CMPtrList&>(pooled) : heap;

        EXPECT_EQ(nullptr, list.RemoveHead());
        EXPECT_EQ(nullptr, list.GetHead());
        EXPECT_EQ(nullptr, list.FindIndex(0));
        PtrListPos two = list.AddTail(Ptr(2));
        list.AddHead(Ptr(1));
        list.InsertAfter(two, Ptr(4));
        list.InsertBefore(list.Find(Ptr(4)), Ptr(3));
        list.InsertBefore(nullptr, Ptr(0));  // null: at the head
        list.InsertAfter(nullptr, Ptr(5));   // null: at the tail
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), Values(list));
        EXPECT_EQ(nullptr, list.FindIndex(-1));
        EXPECT_EQ(nullptr, list.FindIndex(list.GetCount()));
        EXPECT_EQ(5, Value(list.GetAt(list.FindIndex(5))));
        list.AddTail(Ptr(2));
        PtrListPos first = list.Find(Ptr(2));
        EXPECT_EQ(list.FindIndex(2), first);
        EXPECT_EQ(list.FindIndex(6), list.Find(Ptr(2), first));
        list.SetAt(first, Ptr(9));
        PtrListPos back = list.GetTailPosition();
        EXPECT_EQ(2, Value(list.GetPrev(back)));
        EXPECT_EQ(5, Value(list.GetPrev(back)));

        EXPECT_EQ(0, Value(list.RemoveHead()));
        EXPECT_EQ(2, Value(list.RemoveTail()));
        list.RemoveAt(list.Find(Ptr(9)));
        EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), Values(list));
        while (!list.IsEmpty()) list.RemoveTail();
        EXPECT_EQ(nullptr, list.GetHeadPosition());
        EXPECT_EQ(nullptr, list.GetTailPosition());
        list.AddTail(Ptr(7));
        EXPECT_EQ(list.GetHeadPosition(), list.GetTailPosition());
    }
}

TEST(PtrList, PooledNodesFillABlockBeforeTheNextAndAreHandedOutAgain) {
    CMPtrListEx list(4);
    std::vector<PtrListPos> nodes;
    for (int i = 0; i < 4; ++i) nodes.push_back(list.AddTail(Ptr(i)));
    EXPECT_EQ(1, list.BlockCount());
    PtrListPos fifth = list.AddTail(Ptr(4));
    EXPECT_EQ(2, list.BlockCount());
    // A freed node of the first block comes back before the second block's.
    list.RemoveAt(nodes[1]);
    EXPECT_EQ(nodes[1], list.AddTail(Ptr(5)));
    list.RemoveAt(nodes[0]);
    list.RemoveAt(nodes[2]);
    PtrListPos a = list.AddHead(Ptr(6));
    PtrListPos b = list.AddHead(Ptr(7));
    EXPECT_TRUE((a == nodes[0] && b == nodes[2]) || (a == nodes[2] && b == nodes[0]));
    EXPECT_EQ(2, list.BlockCount());
    EXPECT_EQ((std::vector<int>{7, 6, 3, 4, 5}), Values(list));
    EXPECT_NE(nullptr, fifth);
}

class MsgListTest : public ::testing::Test {
   protected:
    Board::Clock::ManualScope clock_;
};

TEST_F(MsgListTest, OldP2PMessagesAreDroppedAboveFiftyAndAtThePick) {
    MsgListManager list;
    std::string log = CaptureLog([&] {
        for (int i = 0; i < 51; ++i) list.BeforeCallSendXmppMsg("to", "sig", false, true, i, kXmppKindP2P, "from");
    });
    EXPECT_EQ(51, list.Count());  // all younger than 10 s
    EXPECT_FALSE(Has(log, "drop it since exceed max num"));

    // A waited-for client message is never dropped.
    XmppMsgRecord* client = list.BeforeCallSendXmppMsg("app", "hello", true, false, 0, kXmppKindClient, nullptr);
    Board::Clock::Advance(10001 * 1000LL);
    log = CaptureLog([&] { list.BeforeCallSendXmppMsg("to", "new", false, true, 99, kXmppKindP2P, "from"); });
    EXPECT_TRUE(Has(log, "drop it since exceed max num")) << log;
    EXPECT_TRUE(Has(log, "left count is 2.")) << log;
    EXPECT_EQ(2, list.Count());

    // The pick takes the oldest unsent message.
    Board::Clock::Advance(10001 * 1000LL);
    XmppMsgPick pick{};
    EXPECT_EQ(1, list.BeforeSendXmppMsg(&pick));
    ASSERT_EQ(client, pick.record);
    RelayMessage m{};
    size_t used = 0;
    ASSERT_EQ(kRelayPacketOk, DecodeRelayPacket(pick.packet, static_cast<size_t>(pick.length), &m, nullptr, &used));
    EXPECT_EQ(33u, m.ipcam_cmd.type);
    EXPECT_STREQ("hello", m.ipcam_cmd.message);
    EXPECT_STREQ("app", m.ipcam_cmd.deviceid);
    ReleaseRelayMessage(&m);

    // The sender gives up while the pick holds it: freed by the pick's end.
    EXPECT_EQ(0, list.ReleaseXmppMsg(client));
    EXPECT_EQ(1, list.AfterSendXmppMsg(&pick, true));
    EXPECT_EQ(1, list.Count());
    // The P2P message grew old while queued: the next pick drops it.
    log = CaptureLog([&] { EXPECT_EQ(0, list.BeforeSendXmppMsg(&pick)); });
    EXPECT_TRUE(Has(log, "drop it\n")) << log;
    EXPECT_EQ(0, list.Count());
}

TEST_F(MsgListTest, P2PSignallingWithLongIdsStillBuilds) {
    MsgListManager list;
    const std::string id(59, 'x');
    list.BeforeCallSendXmppMsg(id.c_str(), "o", false, true, 4, kXmppKindP2P, id.c_str());
    XmppMsgPick pick{};
    ASSERT_EQ(1, list.BeforeSendXmppMsg(&pick));
    RelayMessage m{};
    size_t used = 0;
    ASSERT_EQ(kRelayPacketOk, DecodeRelayPacket(pick.packet, static_cast<size_t>(pick.length), &m, nullptr, &used));
    EXPECT_EQ(1u, m.p2p_msg.version);
    EXPECT_EQ(4u, m.p2p_msg.type);
    EXPECT_EQ(id, m.p2p_msg.to);
    EXPECT_EQ(id, m.p2p_msg.from);
    ReleaseRelayMessage(&m);
    EXPECT_EQ(1, list.AfterSendXmppMsg(&pick, true));  // nobody waits for P2P signalling
    EXPECT_EQ(0, list.Count());
}

TEST_F(MsgListTest, KeyedRepliesReachOnlyTheirWaitingBuffer) {
    MsgBufListManager list;
    char small[512];
    std::memcpy(small, "packet", 7);
    BufMsgRecord* wired = list.AddBufferMsg(small, 7, "key-1", sizeof small);
    EXPECT_EQ('\0', small[0]);
    char large[MsgBufListManager::kMaxReply];
    std::memcpy(large, "other", 6);
    BufMsgRecord* web = list.AddBufferMsg(large, 6, "key-2", sizeof large);

    struct Row {
        const char* name;
        const char* key;
        std::string text;
        bool wiredGets, webGets;
    } rows[] = {
        {"unknown key", "key-9", "{}", false, false},
        {"empty key", "", "{}", false, false},
        {"reply too long for the wired buffer", "key-1", std::string(600, 'a'), false, false},
        {"reply of exactly 20480 bytes with its NUL", "key-2", std::string(20479, 'b'), false, true},
        {"fitting reply", "key-1", "{\"ok\":1}", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CaptureLog([&] { list.ReceiveBufferResponse(r.key, r.text.c_str()); });
        EXPECT_EQ(r.wiredGets, list.HasBufResponse(wired));
        EXPECT_EQ(r.webGets, list.HasBufResponse(web));
    }
    EXPECT_STREQ("{\"ok\":1}", small);

    // The reply may come before the sent flag: the waiting sender looks at
    // the flag first, and the pick still sends the packet as queued.
    BufMsgPick pick{};
    ASSERT_EQ(1, list.BeforeSendBufMsg(&pick));
    EXPECT_EQ(wired, pick.record);
    EXPECT_EQ(0, std::memcmp(pick.packet, "packet", 7));
    EXPECT_FALSE(list.IsBufMsgSent(wired));
    EXPECT_EQ(0, list.AfterSendBufMsg(&pick, true));
    EXPECT_TRUE(list.IsBufMsgSent(wired));
    EXPECT_EQ(1, list.ReleaseBufMsg(wired));

    // A caller that gave up gets no late reply into its buffer.
    ASSERT_EQ(1, list.BeforeSendBufMsg(&pick));
    large[0] = '\0';
    EXPECT_EQ(0, list.ReleaseBufMsg(web));
    list.ReceiveBufferResponse("key-2", "late");
    EXPECT_EQ('\0', large[0]);
    EXPECT_EQ(1, list.AfterSendBufMsg(&pick, false));
    EXPECT_EQ(0, list.Count());
}

TEST_F(MsgListTest, RequestIdsHaveThirtyCharactersWithTheirCounter) {
    char id[kProxyRequestIdSize];
    CaptureLog([&] { GenerateID(id, sizeof id, 1); });
    ASSERT_EQ(30u, std::strlen(id));
    EXPECT_EQ(0, std::strncmp(id, "ac1d15a5", 8));
    char wall[16];
    std::snprintf(wall, sizeof wall, "%013lld", static_cast<long long>(Board::Clock::WallMs()));
    EXPECT_EQ(0, std::strncmp(id + 8, wall, 13));
    EXPECT_EQ("0001", std::string(id + 21, 4));
    EXPECT_STREQ("p0001", id + 25);
    CaptureLog([&] { GenerateID(id, sizeof id, 9999); });
    EXPECT_EQ("9999", std::string(id + 21, 4));
    char small[10] = "unchanged";
    GenerateID(small, sizeof small, 1);
    EXPECT_STREQ("unchanged", small);
}

}  // namespace
