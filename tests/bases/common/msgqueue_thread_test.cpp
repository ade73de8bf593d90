#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/msgqueue_thread.h"
#include "bases/common/sdk_log.h"
#include "src/cg/unix/cg_base.h"
#include "tests/bases/common/util_oracle.h"

namespace {

// A worker as the camera core writes them: loop on the queue, end on
// MSG_LOOP_QUIT. It records every message and frees heap parameters.
struct Worker {
    MsgQueueThread record;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<MsgQueueMessage> taken;
    std::vector<std::string> texts;  // copies of heap parameters
    bool quit = false;

    static constexpr int32_t kText = 200;  // param1: a cg_malloc'd text the worker frees

    static void Run(cg_thread*, void* arg) {
        auto* self = static_cast<Worker*>(arg);
        for (;;) {
            MsgQueueMessage msg;
            cg_result rc = MsgQueueThread_GetMsgFromQueue(&self->record, &msg, sizeof(msg));
            if (rc != CG_OK) continue;  // 2: woken on an empty queue; a lost race: ask again
            std::lock_guard<std::mutex> g(self->lock);
            self->taken.push_back(msg);
            if (msg.type == kText) {
                auto* text = reinterpret_cast<char*>(msg.param1);
                self->texts.emplace_back(text);
                cg_free(text);
            }
            if (msg.type == MSG_LOOP_QUIT) self->quit = true;
            self->changed.notify_all();
            if (msg.type == MSG_LOOP_QUIT) return;
        }
    }

    // Waits until a message of the type was taken. The limit only turns a
    // lost message into a failure instead of a hang.
    bool WaitFor(int32_t type) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), [&] {
            for (const auto& m : taken) {
                if (m.type == type) return true;
            }
            return false;
        });
    }

    std::vector<int32_t> Types() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<int32_t> types;
        for (const auto& m : taken) types.push_back(m.type);
        return types;
    }
};

cg_result RefuseThread(cg_thread**, size_t, cg_thread_fn, void*, const char*) {
    errno = EAGAIN;
    return CG_ERR_FAIL;
}

class MsgQueueWorker : public ::testing::Test {
protected:
    void SetUp() override {
        sdk_log_set_file_output(false);  // log lines go to standard output
        ASSERT_EQ(CG_OK, MsgQueueThread_Init(&w_.record, "mq_worker"));
    }
    void TearDown() override {
        MsgQueueThread_Stop(&w_.record);
        MsgQueueThread_Uninit(&w_.record);
    }
    Worker w_;
};

TEST_F(MsgQueueWorker, BeforeStartOnlyQuitIsQueued) {
    std::string out = UtilOracle::CaptureOut([&] {
        EXPECT_EQ(CG_ERR_FAIL, MsgQueueThread_SetMsgToQueue(&w_.record, 5, 1, 2));
        EXPECT_EQ(CG_ERR_FAIL, MsgQueueThread_SetMsgToQueue(&w_.record, 0, 0, 0));
        EXPECT_EQ(CG_OK, MsgQueueThread_SetMsgToQueue(&w_.record, MSG_LOOP_QUIT, 7, 8));
    });
    EXPECT_NE(
        std::string::npos,
        out.find("\"mq_worker\" try stop, no need set message to queue except MSG_LOOP_QUIT!"))
        << out;

    // The worker finds only the early quit and ends at once.
    ASSERT_EQ(CG_OK, MsgQueueThread_Start(&w_.record, Worker::Run, &w_));
    ASSERT_TRUE(w_.WaitFor(MSG_LOOP_QUIT));
    ASSERT_EQ(CG_OK, MsgQueueThread_Stop(&w_.record));
    std::lock_guard<std::mutex> g(w_.lock);
    ASSERT_EQ(1u, w_.taken.size());
    EXPECT_EQ(MSG_LOOP_QUIT, w_.taken[0].type);
    EXPECT_EQ(7, w_.taken[0].param1);
    EXPECT_EQ(8, w_.taken[0].param2);
}

TEST_F(MsgQueueWorker, OrderKeptPerPosterAndHeapParametersReachTheWorker) {
    ASSERT_EQ(CG_OK, MsgQueueThread_Start(&w_.record, Worker::Run, &w_));
    constexpr int kPosters = 3, kEach = 200;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                std::string text = "p" + std::to_string(p) + "-" + std::to_string(i);
                char* heap = cg_strdup(text.c_str());
                ASSERT_EQ(CG_OK, MsgQueueThread_SetMsgToQueue(&w_.record, Worker::kText,
                                                              reinterpret_cast<intptr_t>(heap),
                                                              p * 100000 + i));
            }
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_EQ(CG_OK, MsgQueueThread_SetMsgToQueue(&w_.record, 300, -1, INTPTR_MAX));
    ASSERT_TRUE(w_.WaitFor(300));

    std::lock_guard<std::mutex> g(w_.lock);
    ASSERT_EQ(static_cast<size_t>(kPosters * kEach + 1), w_.taken.size());
    std::vector<int> next(kPosters, 0);
    for (size_t k = 0; k + 1 < w_.taken.size(); ++k) {
        const auto& m = w_.taken[k];
        int p = static_cast<int>(m.param2 / 100000), i = static_cast<int>(m.param2 % 100000);
        ASSERT_EQ(next[p], i) << "poster " << p << " out of order";
        ++next[p];
        EXPECT_EQ("p" + std::to_string(p) + "-" + std::to_string(i), w_.texts[k]);
    }
    EXPECT_EQ(-1, w_.taken.back().param1);
    EXPECT_EQ(INTPTR_MAX, w_.taken.back().param2) << "parameters are pointer-sized";
}

TEST_F(MsgQueueWorker, SecondStartAndSecondStopOnlyLog) {
    std::string out = UtilOracle::CaptureOut([&] {
        ASSERT_EQ(CG_OK, MsgQueueThread_Start(&w_.record, Worker::Run, &w_));
        EXPECT_EQ(CG_OK, MsgQueueThread_Start(&w_.record, Worker::Run, &w_));
        ASSERT_EQ(CG_OK, MsgQueueThread_Stop(&w_.record));
        EXPECT_EQ(CG_OK, MsgQueueThread_Stop(&w_.record));
    });
    EXPECT_NE(std::string::npos, out.find("End___ thread(mq_worker) has been started!")) << out;
    EXPECT_NE(std::string::npos, out.find("End___ thread(mq_worker) has been stopped!")) << out;
    EXPECT_EQ(std::vector<int32_t>{MSG_LOOP_QUIT}, w_.Types()) << "one worker, one quit";
    // Stopped again: messages are refused.
    EXPECT_EQ(CG_ERR_FAIL, MsgQueueThread_SetMsgToQueue(&w_.record, 9, 0, 0));
}

TEST_F(MsgQueueWorker, FailedStartLeavesTheRecordStartable) {
    w_.record.create_thread = RefuseThread;
    std::string out = UtilOracle::CaptureOut(
        [&] { EXPECT_EQ(CG_ERR_FAIL, MsgQueueThread_Start(&w_.record, Worker::Run, &w_)); });
    EXPECT_NE(std::string::npos, out.find("Create pthread error: (")) << out;
    EXPECT_EQ(nullptr, w_.record.thread);
    // No worker: nothing may pile up, and the record counts as stopped.
    ASSERT_EQ(CG_ERR_FAIL, MsgQueueThread_SetMsgToQueue(&w_.record, 9, 0, 0));
    out = UtilOracle::CaptureOut([&] { MsgQueueThread_Stop(&w_.record); });
    EXPECT_NE(std::string::npos, out.find("has been stopped!")) << out;

    w_.record.create_thread = nullptr;
    ASSERT_EQ(CG_OK, MsgQueueThread_Start(&w_.record, Worker::Run, &w_));
    ASSERT_NE(nullptr, w_.record.thread);
    ASSERT_EQ(CG_OK, MsgQueueThread_SetMsgToQueue(&w_.record, 9, 0, 0));
    ASSERT_TRUE(w_.WaitFor(9));
    ASSERT_EQ(CG_OK, MsgQueueThread_Stop(&w_.record));
    EXPECT_EQ((std::vector<int32_t>{9, MSG_LOOP_QUIT}), w_.Types());
}

TEST_F(MsgQueueWorker, RemoveAllEmptiesTheQueueAndNamesAreCut) {
    // Not started: only quits are queued, and RemoveAll drops them.
    MsgQueueThread_SetMsgToQueue(&w_.record, MSG_LOOP_QUIT, 1, 0);
    MsgQueueThread_SetMsgToQueue(&w_.record, MSG_LOOP_QUIT, 2, 0);
    std::string out =
        UtilOracle::CaptureOut([&] { MsgQueueThread_RemoveAllMessageInQueue(&w_.record); });
    EXPECT_NE(std::string::npos, out.find("Begin___ thread(mq_worker)")) << out;
    EXPECT_NE(std::string::npos, out.find("End___ thread(mq_worker)")) << out;
    MsgQueueThread_SetMsgToQueue(&w_.record, MSG_LOOP_QUIT, 3, 0);
    ASSERT_EQ(CG_OK, MsgQueueThread_Start(&w_.record, Worker::Run, &w_));
    ASSERT_TRUE(w_.WaitFor(MSG_LOOP_QUIT));
    {
        std::lock_guard<std::mutex> g(w_.lock);
        ASSERT_EQ(1u, w_.taken.size());
        EXPECT_EQ(3, w_.taken[0].param1);
    }

    MsgQueueThread other;
    ASSERT_EQ(CG_OK, MsgQueueThread_Init(&other, std::string(40, 'n').c_str()));
    EXPECT_EQ(std::string(29, 'n'), other.name);
    EXPECT_EQ(CG_ERR_FAIL, MsgQueueThread_GetMsgFromQueue(&other, nullptr, 0));
    MsgQueueThread_Uninit(&other);
}

}  // namespace
