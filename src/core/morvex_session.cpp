#include "core/morvex_session.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "log/log.h"

namespace vimora {
namespace {

// Created on first use and kept until process exit.
std::shared_ptr<Morvex::ISession> gSession;
std::atomic<bool> gSessionReady{false};
std::mutex gSessionMutex;

}  // namespace

std::shared_ptr<Morvex::ISession>* GetMySession() {
    // Acquire pairs with the release store below: a thread that reads true also sees the finished
    // gSession, without the mutex.
    if (gSessionReady.load(std::memory_order_acquire)) {
        return &gSession;
    }
    std::lock_guard<std::mutex> lock(gSessionMutex);
    // Tested again under the lock, because another thread may have created the session while this
    // one waited.
    if (!gSessionReady.load(std::memory_order_relaxed)) {
        gSession = Morvex::CreateSession();
        // A runtime that gave no session is asked again at the next use.
        gSessionReady.store(static_cast<bool>(gSession), std::memory_order_release);
    }
    return &gSession;
}

int InitMorvexSession(const char* name) {
    std::shared_ptr<Morvex::ISession>& session = *GetMySession();
    if (!session) {
        VLOGE("session is nullptr! runtime init failed!\n");
        return -1;
    }
    // Handles initialised at the same time configure and start the one
    // session; the runtime reads the configuration as it starts.
    std::lock_guard<std::mutex> lock(gSessionMutex);
    session->SetName(name);
    session->SetWorkerCount(6);
    session->SetPriority(3);
    if (Morvex::InitRuntime(session) != 0) {
        VLOGE("runtime init failed!\n");
        return -1;
    }
    return 0;
}

int UnInitMorvexSession() { return Morvex::UninitRuntime(*GetMySession()); }

}  // namespace vimora

VIMORA_API int InitSession(const char* name, const char* text) {
    if (name == nullptr || text == nullptr) {
        return 0;
    }
    std::shared_ptr<Morvex::ISession>& session = *vimora::GetMySession();
    if (!session) {
        puts("runtime init failed!");
        return 0;
    }
    std::lock_guard<std::mutex> lock(vimora::gSessionMutex);
    session->SetName(name);
    session->SetWorkerCount(6);
    session->SetPriority(1);
    session->SetQueueDepth(4);
    session->SetOption(text, 1);
    if (Morvex::InitRuntime(session) == 0) {
        return 1;
    }
    puts("runtime init failed!");
    return 0;
}

VIMORA_API void UnInitSession() { Morvex::UninitRuntime(*vimora::GetMySession()); }
