// The background task of one initialisation: a callable run on a worker of
// the task runtime, waited for on every way out of the initialising frame.
#pragma once

#include <functional>
#include <memory>

#include "core/morvex_task.h"

namespace vimora {

class FusionTask {
public:
    FusionTask() = default;
    // Waits for a submitted task, so the work never outlives the frame that
    // holds what it writes.
    ~FusionTask() { Wait(); }
    FusionTask(const FusionTask&) = delete;
    FusionTask& operator=(const FusionTask&) = delete;

    // Creates the task around work and submits it. False when the task
    // cannot be created or the runtime refuses it: then nothing runs and
    // nothing is waited for.
    bool Start(std::function<void()> work);

    // Waits for the task (once; later calls return the first answer) and
    // drops it. True when the task ran its work to the end; false when it
    // was never submitted or ended without finishing (the runtime reports a
    // failed or cancelled task).
    bool Wait();

private:
    std::shared_ptr<Morvex::CTask<void>> mTask;
    bool mWaited = false;
    bool mFinished = false;
};

}  // namespace vimora
