#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "private/mainprocess/basics/QuillLoopThread.h"
#include "src/cg/board/clock.h"

namespace {

namespace Clock = Board::Clock;

class Worker : public QuillBase::CLoopThread {
public:
    explicit Worker(const char* name) : CLoopThread(name) {}
    ~Worker() override { StopThread(); }
    std::promise<int> tid;
    std::promise<int> firstSignal;

protected:
    void ThreadProc() override {
        tid.set_value(static_cast<int>(::syscall(SYS_gettid)));
        firstSignal.set_value(WaitSignal(60000));
        while (WaitSignal(-1) >= 0) {
        }
    }
};

TEST(QuillLoopThread, RunsSignalsAndPrintsItsLinesToStandardOutput) {
    Clock::ManualScope manual;  // only the signal can end the first wait
    const std::string name = "QuillRecorderThread1";  // 20 characters
    testing::internal::CaptureStdout();
    std::string id;
    {
        Worker w(name.c_str());
        ASSERT_TRUE(w.StartThread());
        id = std::to_string(w.tid.get_future().get());
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string kernelName;
        std::getline(comm, kernelName);
        EXPECT_EQ(kernelName, name.substr(0, 15));

        EXPECT_TRUE(w.StartThread());
        EXPECT_FALSE(w.SignalThread(-3));
        EXPECT_TRUE(w.SignalThread(6));
        EXPECT_EQ(w.firstSignal.get_future().get(), 6);
        EXPECT_TRUE(w.StopThread());
        EXPECT_TRUE(w.StopThread());
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const std::string& line : {
             name + "[" + id + "] thread begin >>>\n",
             name + "[" + id + "] has been started!\n",
             std::string("signal can not be less then zero!\n"),
             "waiting thread(" + name + ")[" + id + "] over...\n",
             name + "[" + id + "] thread end !!!\n",
             name + "[" + id + "] has been stopped!\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "in:\n" << out;
    }
}

}  // namespace
