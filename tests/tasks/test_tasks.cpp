// The task-runtime session, tasks on workers, and the waiting owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/morvex_session.h"
#include "core/morvex_task.h"
#include "support/test_support.h"

namespace {

using Morvex::CTask;

class Tasks : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_EQ(vimora::InitMorvexSession("Vimora"), 0); }
    void TearDown() override { vimora::UnInitMorvexSession(); }
};

TEST_F(Tasks, WritesOfTheTaskAreVisibleAfterWaitFinish) {
    // Plain (non-atomic) writes on the worker, read after the wait: the wait
    // must order them (ThreadSanitizer checks this in CI).
    for (int round = 0; round < 50; ++round) {
        // The buffer is new in each round, so values of an earlier round cannot pass for this
        // one's. Round 0 writes only zeros, which the buffer already holds; there it is status
        // that proves the task ran.
        std::vector<int> data(4096, 0);
        int status = -1;
        std::thread::id worker;
        auto task = std::make_shared<CTask<void>>([&data, &status, &worker, round] {
            for (size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<int>(i) * round;
            }
            worker = std::this_thread::get_id();
            status = 0;
        });
        ASSERT_EQ(task->Submit(), 0);
        task->WaitFinish();
        ASSERT_EQ(status, 0);
        EXPECT_NE(worker, std::this_thread::get_id());  // ran on a worker, not inline
        // The stride samples 43 elements, 0 to 4074. In round 3, index 97 must hold 291.
        for (size_t i = 0; i < data.size(); i += 97) {
            ASSERT_EQ(data[i], static_cast<int>(i) * round);
        }
        EXPECT_EQ(task->GetTaskStatus(), Morvex::kTaskFinished);
    }
}

TEST_F(Tasks, SubmitReturnsWithoutWaiting) {
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    // The lambda refers to locals of this test, so the task has to end before the test returns.
    auto task = std::make_shared<CTask<void>>([&] {
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    ASSERT_EQ(task->Submit(), 0);
    // This check is not fatal on purpose: returning here would leave the worker looping on
    // release, which would no longer exist.
    EXPECT_FALSE(done.load());  // Submit came back while the task still waits
    release = true;
    task->WaitFinish();
    EXPECT_TRUE(done.load());
}

TEST_F(Tasks, WaitingOwnerWaitsForTheTaskItHoldsAtRelease) {
    std::atomic<bool> finished{false};
    std::shared_ptr<CTask<void>> task = std::make_shared<CTask<void>>([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished = true;
    });
    {
        // The waiter is made before Submit and dies at the end of the block. Its release has to
        // last until the 30 ms task is over, because finished is read straight afterwards with no
        // WaitFinish in between.
        auto waiter = MakeMorvexTaskUniquePtr(task);
        ASSERT_NE(waiter, nullptr);
        ASSERT_EQ(task->Submit(), 0);
    }
    EXPECT_TRUE(finished.load());

    std::shared_ptr<CTask<void>> none;
    // Capture starts only now, so the count below covers the null case alone.
    vimora_test::LogCapture log;
    auto empty = MakeMorvexTaskUniquePtr(none);
    EXPECT_EQ(empty, nullptr);
    const auto lines = log.Find("MorvexTask is NULL!");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 6);
}

TEST_F(Tasks, EmptyCallableRaisesBadFunctionCall) {
    CTask<void> task{std::function<void()>()};
    // Do runs the callable on the calling thread, so the exception reaches the caller. A submitted
    // task reports the same error through its status instead, as
    // ThrowingTaskEndsAsFailedAndTheWorkerLives shows.
    EXPECT_THROW(task.Do(), std::bad_function_call);
}

TEST(Session, RuntimeRestartsAfterUninit) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(vimora::InitMorvexSession("Vimora"), 0);
        EXPECT_TRUE(Morvex::host::RuntimeRunning());
        EXPECT_STREQ((*vimora::GetMySession())->GetName(), "Vimora");
        int value = 0;
        // Adding 1 makes even cycle 0 store something other than the initial 0.
        auto task = std::make_shared<CTask<void>>([&value, cycle] { value = cycle + 1; });
        ASSERT_EQ(task->Submit(), 0);
        task->WaitFinish();
        EXPECT_EQ(value, cycle + 1);
        vimora::UnInitMorvexSession();
        EXPECT_FALSE(Morvex::host::RuntimeRunning());
    }
    // With the runtime stopped a task is not accepted.
    auto task = std::make_shared<CTask<void>>([] {});
    // The last pass of the loop has already stopped the runtime.
    EXPECT_NE(task->Submit(), 0);
}

TEST(Session, CreatedOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    // Both vectors have their full size before the threads start and thread i writes only slot i,
    // so they need no lock. The joins order those writes before the comparisons.
    std::vector<std::shared_ptr<Morvex::ISession>*> owners(16);
    std::vector<Morvex::ISession*> sessions(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            owners[i] = vimora::GetMySession();
            sessions[i] = owners[i]->get();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 1; i < 16; ++i) {
        // The address of the shared_ptr itself is compared as well as the session it holds, so two
        // owners of one session would also fail.
        EXPECT_EQ(owners[i], owners[0]);
        EXPECT_EQ(sessions[i], sessions[0]);
    }
    EXPECT_NE(sessions[0], nullptr);
    // Tasks belong to the same session.
    CTask<void> task([] {});
    EXPECT_EQ(task.GetSession().get(), sessions[0]);
}

// A runtime that gives no session: both starters fail cleanly instead of
// calling through a null session, and the session is asked for again.
TEST(Session, NoSessionFromTheRuntimeFailsTheStartAndIsRetried) {
    // The exact request counts below hold only if no session was asked for before, since a session
    // once made is kept for the whole process.
    if (Morvex::host::SessionRequests() != 0) {
        GTEST_SKIP() << "the session was made earlier in this process; run this test alone";
    }
    // One failure is meant for each of the two starters that follow.
    Morvex::host::FailNextSessions(2);
    vimora_test::LogCapture log;
    // The two starters report in opposite ways: InitSession gives 0 for failure and 1 for success,
    // while InitMorvexSession gives 0 for success.
    EXPECT_EQ(InitSession("Vimora", "settings"), 0);
    EXPECT_EQ(vimora::InitMorvexSession("Vimora"), -1);
    EXPECT_FALSE(Morvex::host::RuntimeRunning());
    const auto lines = log.Find("session is nullptr! runtime init failed!");
    // Two starts failed but one line is expected, the one InitMorvexSession writes.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 6);
    EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "InitMorvexSession");
    EXPECT_EQ(Morvex::host::SessionRequests(), 2);

    ASSERT_EQ(vimora::InitMorvexSession("Vimora"), 0);
    // Two refused requests plus this successful one make 3, so a failed request must not be
    // remembered as the session.
    EXPECT_EQ(Morvex::host::SessionRequests(), 3);
    EXPECT_TRUE(Morvex::host::RuntimeRunning());
    auto task = std::make_shared<CTask<void>>([] {});
    EXPECT_EQ(task->Submit(), 0);
    EXPECT_EQ(task->WaitFinish(), 0);
    vimora::UnInitMorvexSession();
}

TEST(Session, ExportedPairStartsAndStopsTheRuntime) {
    // A null in either argument must be refused before the runtime is started.
    EXPECT_EQ(InitSession(nullptr, "x"), 0);
    EXPECT_EQ(InitSession("Vimora", nullptr), 0);
    EXPECT_FALSE(Morvex::host::RuntimeRunning());
    EXPECT_EQ(InitSession("Vimora", "settings"), 1);
    EXPECT_TRUE(Morvex::host::RuntimeRunning());
    UnInitSession();
    EXPECT_FALSE(Morvex::host::RuntimeRunning());
}

}  // namespace

namespace {

TEST(Session, ThrowingTaskEndsAsFailedAndTheWorkerLives) {
    ASSERT_EQ(vimora::InitMorvexSession("Vimora"), 0);
    // An empty std::function throws std::bad_function_call when the worker calls it, so Submit
    // still succeeds and the failure shows only at the wait.
    auto bad = std::make_shared<Morvex::CTask<void>>(std::function<void()>());
    ASSERT_EQ(bad->Submit(), 0);
    EXPECT_EQ(bad->WaitFinish(), -1);
    EXPECT_EQ(bad->GetTaskStatus(), Morvex::kTaskFailed);
    int v = 0;
    // A second task shows that the runtime still executes work after the exception.
    auto good = std::make_shared<Morvex::CTask<void>>([&v] { v = 5; });
    ASSERT_EQ(good->Submit(), 0);
    EXPECT_EQ(good->WaitFinish(), 0);
    EXPECT_EQ(v, 5);
    vimora::UnInitMorvexSession();
}

}  // namespace
