/*
 * Runs submitted tasks on a single process-wide pool of worker threads. Submit marks a task queued
 * and puts its bare pointer in the shared queue; a worker takes it out, runs Do() through
 * RunOnWorker and then wakes the threads in WaitFinish. InitRuntime must have started the pool for
 * the task's own session, otherwise Submit is refused. The queue and pool state are guarded by the
 * runtime's mutex and a task's status by its own, and the two are never held together. The queue
 * does not own its tasks, so a task must stay alive until it has finished or been cancelled.
 */
#include "morvex/morvex.h"

#include <hostlog.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace Morvex {
namespace {

class Session final : public ISession {
public:
    int SetPriority(int priority) override {
        mPriority = priority;
        return 0;
    }
    int GetPriority() const override { return mPriority; }
    int SetName(const char* name) override {
        // A null name is stored as empty text, so GetName always has a string to return. The
        // pointer it returns is good only until the next SetName.
        mName = name ? name : "";
        return 0;
    }
    const char* GetName() const override { return mName.c_str(); }
    int GetWorkerCount() const override { return mWorkers; }
    // Any number is accepted here; InitRuntime brings it into range when it starts the pool, and a
    // pool already running keeps its size.
    int SetWorkerCount(int workers) override {
        mWorkers = workers;
        return 0;
    }
    int SetQueueDepth(int depth) override {
        mQueueDepth = depth;
        return 0;
    }
    int SetOption(const char* text, int value) override {
        mOption = text ? text : "";
        mOptionValue = value;
        return 0;
    }

private:
    int mPriority = 0;
    std::string mName;
    int mWorkers = 2;
    int mQueueDepth = 0;
    std::string mOption;
    int mOptionValue = 0;
};

// The worker pool of the one running session.
struct Runtime {
    std::mutex mutex;
    std::condition_variable wake;
    // Each task with the log capture of the thread that submitted it, so
    // that its lines reach that capture from the worker.
    std::deque<std::pair<CTaskBase*, hostlog::SinkRef>> queue;
    std::vector<std::thread> workers;
    ISession* session = nullptr;
    bool running = false;
    bool stopping = false;
    bool refuseSubmits = false;  // test hook: Submit refuses every task
    std::atomic<uint64_t> tasksRun{0};
    std::mutex lifecycle;  // serialises InitRuntime / UninitRuntime
};

Runtime& Rt() {
    static Runtime* rt = new Runtime();  // never destroyed: workers may outlive static destruction order
    return *rt;
}

void WorkerLoop() {
    Runtime& rt = Rt();
    for (;;) {
        CTaskBase* task = nullptr;
        hostlog::SinkRef sink;
        {
            std::unique_lock<std::mutex> lock(rt.mutex);
            // Stopping alone does not end a worker: while tasks remain queued it goes on taking
            // them, and it returns only when the queue is empty. This is how UninitRuntime drains
            // the queue.
            rt.wake.wait(lock, [&] { return rt.stopping || !rt.queue.empty(); });
            if (rt.queue.empty()) {
                return;  // stopping and drained
            }
            task = rt.queue.front().first;
            sink = std::move(rt.queue.front().second);
            rt.queue.pop_front();
        }
        {
            // The inner block ends the scope, and with it the worker's hold on the submitter's
            // capture, before the next wait. The task is not touched after RunOnWorker, since its
            // owner may destroy it as soon as it is finished.
            const hostlog::SinkScope logTo(std::move(sink));
            task->RunOnWorker();
        }
        rt.tasksRun.fetch_add(1, std::memory_order_relaxed);
    }
}

bool Enqueue(CTaskBase* task, ISession* session) {
    Runtime& rt = Rt();
    std::lock_guard<std::mutex> lock(rt.mutex);
    // A task is taken only for the session the pool was started with, compared by address. Once
    // stopping is set nothing more gets in, so the draining workers come to an end.
    if (!rt.running || rt.stopping || rt.session != session || rt.refuseSubmits) {
        return false;
    }
    // CurrentSink() is read on the submitting thread. A task submitted from inside another task's
    // Do() therefore inherits that task's capture, which WorkerLoop has set on the worker.
    rt.queue.emplace_back(task, hostlog::CurrentSink());
    rt.wake.notify_one();
    return true;
}

}  // namespace

std::atomic<int> gFailSessions{0};
std::atomic<int> gSessionRequests{0};

std::shared_ptr<ISession> CreateSession() {
    gSessionRequests.fetch_add(1);
    if (gFailSessions.load() > 0) {
        gFailSessions.fetch_sub(1);
        return nullptr;
    }
    return std::make_shared<Session>();
}

int InitRuntime(const std::shared_ptr<ISession>& session) {
    if (!session) {
        return -1;
    }
    Runtime& rt = Rt();
    // The lifecycle lock is taken before rt.mutex here and in UninitRuntime; keep that order. It
    // is held for the whole of a stop, so a start cannot slip in while old workers are being
    // joined.
    std::lock_guard<std::mutex> life(rt.lifecycle);
    std::lock_guard<std::mutex> lock(rt.mutex);
    if (rt.running) {
        // Starting again with the same session succeeds and leaves the pool as it is; another
        // session is refused until UninitRuntime.
        return rt.session == session.get() ? 0 : -1;
    }
    // The count is held between 1 and 8: a session asking for 0 gets one worker, one asking for 12
    // gets eight.
    int n = session->GetWorkerCount();
    if (n < 1) {
        n = 1;
    }
    if (n > 8) {
        n = 8;
    }
    rt.session = session.get();
    rt.stopping = false;
    rt.running = true;
    for (int i = 0; i < n; ++i) {
        rt.workers.emplace_back(WorkerLoop);
    }
    return 0;
}

int UninitRuntime(std::shared_ptr<ISession>& session) {
    Runtime& rt = Rt();
    std::lock_guard<std::mutex> life(rt.lifecycle);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(rt.mutex);
        if (!rt.running || rt.session != session.get()) {
            return -1;
        }
        rt.stopping = true;
        rt.wake.notify_all();
        // The threads are moved out so that they can be joined without rt.mutex, which the workers
        // need to empty the queue. Joining under the lock would deadlock.
        workers.swap(rt.workers);
    }
    for (auto& w : workers) {
        w.join();
    }
    std::lock_guard<std::mutex> lock(rt.mutex);
    rt.running = false;
    rt.stopping = false;
    rt.session = nullptr;
    return 0;
}

CTaskBase::CTaskBase(const std::shared_ptr<ISession>& session) : mSession(session) {}

CTaskBase::~CTaskBase() {
    // Never free a task a worker still holds.
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait(lock, [&] { return mStatus != kTaskQueued && mStatus != kTaskRunning; });
}

void CTaskBase::SetDebug(bool debug) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDebug = debug;
}

void CTaskBase::SetTaskGuider(std::shared_ptr<Guider> guider) {
    std::lock_guard<std::mutex> lock(mMutex);
    mGuider = std::move(guider);
}

int CTaskBase::Submit() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStatus == kTaskQueued || mStatus == kTaskRunning) {
            return -1;
        }
        // The status must be queued before Enqueue, because a worker may pick the task up at once
        // and set it to running or finished; setting it later would overwrite that.
        mStatus = kTaskQueued;
        mFinishedCalled = false;
    }
    if (!Enqueue(this, mSession.get())) {
        std::lock_guard<std::mutex> lock(mMutex);
        // The refused task goes back to idle, and anyone who began waiting while it was marked
        // queued is woken.
        mStatus = kTaskIdle;
        mDone.notify_all();
        return -1;
    }
    return 0;
}

int CTaskBase::Cancel() { return Cancel(false); }

// Only a task still in the queue can be cancelled. For one a worker has taken the result is -1
// even with wait set, which merely delays the return until the work is over.
int CTaskBase::Cancel(bool wait) {
    Runtime& rt = Rt();
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(rt.mutex);
        for (auto it = rt.queue.begin(); it != rt.queue.end(); ++it) {
            if (it->first == this) {
                rt.queue.erase(it);
                removed = true;
                break;
            }
        }
    }
    if (removed) {
        std::lock_guard<std::mutex> lock(mMutex);
        mStatus = kTaskCancelled;
        mDone.notify_all();
        return 0;
    }
    if (wait) {
        WaitFinish();
    }
    return -1;  // already running or done
}

void CTaskBase::ResetStatus() { ResetStatus(false, false); }

void CTaskBase::ResetStatus(bool keepDebug) { ResetStatus(keepDebug, false); }

void CTaskBase::ResetStatus(bool keepDebug, bool keepGuider) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStatus == kTaskQueued || mStatus == kTaskRunning) {
        return;
    }
    mStatus = kTaskIdle;
    mFinishedCalled = false;
    if (!keepDebug) {
        mDebug = false;
    }
    if (!keepGuider) {
        mGuider.reset();
    }
}

// The runtime's opening of a task's work; the worker has already marked the
// task running.
void CTaskBase::Do() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFinishedCalled = false;
}

void CTaskBase::OnFinish() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFinishedCalled = true;
}

void CTaskBase::RunOnWorker() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStatus = kTaskRunning;
    }
    bool ok = true;
    try {
        // mMutex is released during the work, since Do() and OnFinish() lock it themselves and a
        // std::mutex cannot be locked twice by one thread.
        Do();
    } catch (...) {
        ok = false;  // a throwing task ends as failed instead of taking the worker down
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mStatus = ok ? kTaskFinished : kTaskFailed;
    // Notifying under mMutex keeps a thread waiting in the destructor from going on to destroy
    // mDone before this call has returned.
    mDone.notify_all();
}

// Task chaining is not offered by the host runtime.
int CTaskBase::Then(ITask* /*next*/) { return -1; }

// The result is 0 only for a finished task. An idle task, never submitted or reset, gives -1 at
// once, as do cancelled and failed ones.
int CTaskBase::WaitFinish() const {
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait(lock, [&] { return mStatus != kTaskQueued && mStatus != kTaskRunning; });
    return mStatus == kTaskFinished ? 0 : -1;
}

int CTaskBase::WaitFinish(unsigned int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mMutex);
    const bool done = mDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return mStatus != kTaskQueued && mStatus != kTaskRunning; });
    if (!done) {
        return 1;  // timed out
    }
    return mStatus == kTaskFinished ? 0 : -1;
}

int CTaskBase::GetRunningDev() const { return 0; }  // the CPU

int CTaskBase::GetTaskFlag() const {
    std::lock_guard<std::mutex> lock(mMutex);
    // Bit 0 is the debug setting and bit 1 tells that OnFinish() was called, so a debug task that
    // has called it reads 3.
    return (mDebug ? 1 : 0) | (mFinishedCalled ? 2 : 0);
}

int CTaskBase::GetTaskStatus() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatus;
}

std::shared_ptr<ISession> CTaskBase::GetSession() const { return mSession; }

namespace host {

bool RuntimeRunning() {
    std::lock_guard<std::mutex> lock(Rt().mutex);
    return Rt().running;
}

int WorkerCount() {
    std::lock_guard<std::mutex> lock(Rt().mutex);
    // UninitRuntime takes the threads out before joining them, so this is already 0 while the last
    // tasks drain and RuntimeRunning() is still true.
    return static_cast<int>(Rt().workers.size());
}

uint64_t TasksRun() { return Rt().tasksRun.load(); }

void FailNextSessions(int count) { gFailSessions.store(count); }

int SessionRequests() { return gSessionRequests.load(); }
void RefuseSubmits(bool refuse) {
    std::lock_guard<std::mutex> lock(Rt().mutex);
    Rt().refuseSubmits = refuse;
}

}  // namespace host
}  // namespace Morvex
