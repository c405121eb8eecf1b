// Two captures processed on two threads at once, each with its own handle:
// each output equals the one the capture gives alone; and two handles
// initialised at the same time. Also run under ThreadSanitizer (label
// threads), which fails the run on a data race.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture.h"
#include "support/test_support.h"

namespace {

using e2e::Capture;

// All threads wait here until every one has arrived.
class Barrier {
public:
    explicit Barrier(int n) : mCount(n) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        const int gen = mGeneration;
        if (--mCount == 0) {
            ++mGeneration;
            mCount = mTotal;
            mCv.notify_all();
            return;
        }
        mCv.wait(lock, [&] { return gen != mGeneration; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    int mCount;
    const int mTotal = mCount;
    int mGeneration = 0;
};

std::vector<uint8_t> Output(const Capture& c) { return std::vector<uint8_t>(c.image, c.image + c.imageBytes); }

TEST(Threads, TwoCapturesAtOnceEqualTheirSingleRuns) {
    // The network's CPU stand-in runs on the calling thread, where the
    // sanitizer sees it.
    cv::setNumThreads(0);
    e2e::SyntheticScene sceneB;
    sceneB.width = 720;
    sceneB.height = 540;
    sceneB.rawType = NV21;
    sceneB.stridePad = 16;
    std::unique_ptr<Capture> captures[2] = {Capture::Synthetic(), Capture::Synthetic(sceneB)};

    std::vector<uint8_t> alone[2];
    for (int i = 0; i < 2; ++i) {
        const Capture::Results r = captures[i]->RunAll();
        ASSERT_EQ(r.init, 0) << e2e::LogText();
        ASSERT_EQ(r.process, 0);
        ASSERT_EQ(r.deinit, 0);
        alone[i] = Output(*captures[i]);
        captures[i]->Restore();
    }

    // Handles are created and released one at a time (they share the debug
    // switches, which each VimoraInit rewrites, and the task runtime, which
    // each VimoraDeInit stops); the two captures are processed at once.
    Barrier barrier(2);
    std::mutex turns;
    Capture::Results results[2];
    auto run = [&](int i) {
        Capture& c = *captures[i];
        void* handle = nullptr;
        {
            std::lock_guard<std::mutex> one(turns);
            results[i].init = VimoraInit(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
        }
        barrier.Wait();
        if (results[i].init == 0) {
            results[i].process = VimoraProcess(&handle, &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
        }
        barrier.Wait();
        if (results[i].init == 0) {
            std::lock_guard<std::mutex> one(turns);
            results[i].deinit = VimoraDeInit(&handle);
        }
    };
    std::thread t0(run, 0);
    std::thread t1(run, 1);
    t0.join();
    t1.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].init, 0);
        EXPECT_EQ(results[i].process, 0);
        EXPECT_EQ(results[i].deinit, 0);
        EXPECT_TRUE(Output(*captures[i]) == alone[i]);
    }
    EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);
}

// Two camera sessions opening at once: both VimoraInit calls run together
// (each rewrites the shared debug switches and reads them for its timed
// sections, its dump session and its kernel file), and both handles work.
TEST(Threads, TwoInitsAtOnceBothSucceed) {
    cv::setNumThreads(0);
    std::unique_ptr<Capture> captures[2] = {Capture::Synthetic(), Capture::Synthetic()};
    // A camera process has its OpenCL runtime up before two sessions open:
    // the ICD loader and PoCL set themselves up on the process's first calls
    // without synchronising them, which is theirs and not what is tested.
    const Capture::Results first = captures[0]->RunAll();
    ASSERT_EQ(first.init, 0) << e2e::LogText();
    captures[0]->Restore();
    Barrier barrier(2);
    void* handles[2] = {nullptr, nullptr};
    int inits[2] = {-1, -1};
    auto init = [&](int i) {
        Capture& c = *captures[i];
        barrier.Wait();
        inits[i] = VimoraInit(&handles[i], &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput));
    };
    std::thread t0(init, 0);
    std::thread t1(init, 1);
    t0.join();
    t1.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(inits[i], 0) << e2e::LogText();
        Capture& c = *captures[i];
        EXPECT_EQ(VimoraProcess(&handles[i], &c.in, sizeof(AiLutInput), &c.out, sizeof(AiLutOutput)), 0);
        EXPECT_EQ(VimoraDeInit(&handles[i]), 0);
    }
    EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);
}

}  // namespace
