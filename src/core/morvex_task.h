// A task of the runtime that runs a callable, and its waiting owner.
#pragma once

#include <functional>
#include <memory>

#include "core/morvex_session.h"
#include "morvex/morvex.h"
#include "vimora/vimora.h"

namespace Morvex {

template <typename R>
class CTask;

// Runs a callable without arguments or result on a worker of the runtime.
// The task belongs to the library's process-wide session.
template <>
class VIMORA_API CTask<void> : public CTaskBase {
public:
    explicit CTask(std::function<void()> fn) : CTaskBase(*vimora::GetMySession()), mFn(std::move(fn)) {}
    ~CTask() override = default;

    // The runtime's bracket around the work; an empty callable throws
    // std::bad_function_call.
    void Do() override {
        CTaskBase::Do();
        mFn();
        CTaskBase::OnFinish();
    }

private:
    std::function<void()> mFn;
};

}  // namespace Morvex

namespace vimora {

// Owns the address of a shared task owner; its release waits for the task
// that the shared owner holds at release time.
struct VIMORA_API MorvexTaskWaiter {
    void operator()(std::shared_ptr<Morvex::CTask<void>>* task) const {
        if (task != nullptr && *task) {
            (*task)->WaitFinish();
        }
    }
};
using MorvexTaskUniquePtr = std::unique_ptr<std::shared_ptr<Morvex::CTask<void>>, MorvexTaskWaiter>;

}  // namespace vimora

// Empty owner (and "MorvexTask is NULL!") when task holds no task.
VIMORA_API vimora::MorvexTaskUniquePtr MakeMorvexTaskUniquePtr(std::shared_ptr<Morvex::CTask<void>>& task);
