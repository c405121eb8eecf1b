// Host stand-in of the platform task runtime (namespace Morvex).
//
// A session carries a few settings; InitRuntime starts a pool of worker
// threads for it and UninitRuntime drains and stops the pool (it can be
// started again). A task derives from CTaskBase, overrides Do(), and is run
// on a worker by Submit(); WaitFinish() returns after Do() has returned, and
// everything Do() wrote is visible to the waiting thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#define MORVEX_API __attribute__((visibility("default")))

namespace Morvex {

class ITask;
class Guider;

// Virtual-table order is part of the runtime's binary interface: destructor
// (two slots), then the operations below from position 2 on.
class MORVEX_API ISession {
public:
    virtual ~ISession() = default;
    virtual int SetPriority(int priority) = 0;               // 2
    virtual int GetPriority() const = 0;                     // 3
    virtual int SetName(const char* name) = 0;               // 4
    virtual const char* GetName() const = 0;                 // 5
    virtual int GetWorkerCount() const = 0;                  // 6
    virtual int SetWorkerCount(int workers) = 0;             // 7
    virtual int SetQueueDepth(int depth) = 0;                // 8
    virtual int SetOption(const char* text, int value) = 0;  // 9
};

MORVEX_API std::shared_ptr<ISession> CreateSession();

// 0 when the runtime runs tasks of this session; restartable after UninitRuntime.
MORVEX_API int InitRuntime(const std::shared_ptr<ISession>& session);
// Waits for queued tasks, stops the workers; 0 on success, -1 when not running.
MORVEX_API int UninitRuntime(std::shared_ptr<ISession>& session);

enum TaskStatus : int {
    kTaskIdle = 0,
    kTaskQueued = 1,
    kTaskRunning = 2,
    kTaskFinished = 3,
    kTaskCancelled = 4,
    kTaskFailed = 5,  // Do() raised an exception
};

class MORVEX_API CTaskBase {
public:
    explicit CTaskBase(const std::shared_ptr<ISession>& session);
    CTaskBase(const CTaskBase&) = delete;
    CTaskBase& operator=(const CTaskBase&) = delete;

    virtual ~CTaskBase();                                        // 0, 1
    virtual void SetDebug(bool debug);                           // 2
    virtual void SetTaskGuider(std::shared_ptr<Guider> guider);  // 3
    virtual int Submit();                                        // 4
    virtual int Cancel();                                        // 5
    virtual int Cancel(bool wait);                               // 6
    virtual void ResetStatus();                                  // 7
    virtual void ResetStatus(bool keepDebug);                    // 8
    virtual void ResetStatus(bool keepDebug, bool keepGuider);   // 9
    virtual void Do();                                           // 10
    virtual int Then(ITask* next);                               // 11 (-1: not offered)
    virtual int WaitFinish() const;                              // 12
    virtual int WaitFinish(unsigned int timeoutMs) const;        // 13
    virtual int GetRunningDev() const;                           // 14
    virtual int GetTaskFlag() const;                             // 15
    virtual int GetTaskStatus() const;                           // 16
    virtual std::shared_ptr<ISession> GetSession() const;        // 17

    // Called by the worker: Do() bracketed by the runtime, then completion.
    void RunOnWorker();

protected:
    // Marks the work done; a task's Do() calls it after its work.
    void OnFinish();

private:
    std::shared_ptr<ISession> mSession;
    std::shared_ptr<Guider> mGuider;
    mutable std::mutex mMutex;
    mutable std::condition_variable mDone;
    int mStatus = kTaskIdle;
    bool mDebug = false;
    bool mFinishedCalled = false;
};

// Host-only introspection for tests.
namespace host {
MORVEX_API bool RuntimeRunning();
MORVEX_API int WorkerCount();
MORVEX_API uint64_t TasksRun();
// The next `count` calls of CreateSession return no session, as a runtime
// that cannot make one would.
MORVEX_API void FailNextSessions(int count);
// Calls of CreateSession so far, failed ones included.
MORVEX_API int SessionRequests();
// While on, Submit refuses every task (returns -1) as a runtime that cannot
// take work would.
MORVEX_API void RefuseSubmits(bool refuse);
}  // namespace host

}  // namespace Morvex
