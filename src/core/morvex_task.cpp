/*
 * Ties the waiting owner to the caller's own shared_ptr, which must therefore outlive it.
 */
#include "core/morvex_task.h"

#include "log/log.h"

VIMORA_API vimora::MorvexTaskUniquePtr MakeMorvexTaskUniquePtr(std::shared_ptr<Morvex::CTask<void>>& task) {
    if (!task) {
        VLOGE("MorvexTask is NULL!");
        return vimora::MorvexTaskUniquePtr();
    }
    return vimora::MorvexTaskUniquePtr(&task);
}
