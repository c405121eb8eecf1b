/*
 * Submits one callable to the task runtime and joins it at most once, keeping the outcome for
 * later calls.
 */
#include "core/fusion_task.h"

#include <new>

#include "log/log.h"

namespace vimora {

bool FusionTask::Start(std::function<void()> work) {
    try {
        mTask = std::make_shared<Morvex::CTask<void>>(std::move(work));
    } catch (const std::bad_alloc&) {
        VLOGE("Error! fusion-mask task could not be created!");
        return false;
    }
    if (mTask->Submit() != 0) {
        VLOGE("Error! fusion-mask task refused by the task runtime!");
        // Dropping the refused task leaves Wait, and so the destructor, nothing to block on.
        mTask.reset();
        return false;
    }
    return true;
}

bool FusionTask::Wait() {
    if (!mWaited && mTask) {
        mFinished = mTask->WaitFinish() == 0;
        mTask.reset();
        mWaited = true;
    }
    return mFinished;
}

}  // namespace vimora
