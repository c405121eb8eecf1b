// The core's owner of its network handle: whatever path leaves a core with a
// created network, destroying the owner destroys the network.
#pragma once

#include "log/log.h"
#include "model/net_handle.h"

namespace vimora {

class NetHandleOwner {
public:
    NetHandleOwner() = default;
    ~NetHandleOwner() { Destroy(); }
    NetHandleOwner(const NetHandleOwner&) = delete;
    NetHandleOwner& operator=(const NetHandleOwner&) = delete;

    ALGO_IPU_HANDLE* get() const { return mHandle; }
    explicit operator bool() const { return mHandle != nullptr; }
    bool operator==(std::nullptr_t) const { return mHandle == nullptr; }
    bool operator!=(std::nullptr_t) const { return mHandle != nullptr; }

    // The slot CreateNetHandle fills and DestroyNetHandle clears.
    ALGO_IPU_HANDLE** Slot() { return &mHandle; }

    // Destroys a held network; 0, or DestroyNetHandle's failure (the slot is
    // cleared either way, so nothing is destroyed twice).
    int Destroy() {
        if (mHandle == nullptr) {
            return 0;
        }
        const int ret = DestroyNetHandle(&mHandle);
        mHandle = nullptr;
        return ret;
    }

private:
    ALGO_IPU_HANDLE* mHandle = nullptr;
};

}  // namespace vimora
