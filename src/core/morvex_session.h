// The process-wide task-runtime session and its start and stop.
#pragma once

#include <memory>

#include "morvex/morvex.h"
#include "vimora/vimora.h"

namespace vimora {

// The process-wide shared session owner; the session is created on first use.
std::shared_ptr<Morvex::ISession>* GetMySession();

// Names and configures the session and starts the runtime: 0, or -1 when
// the runtime does not start.
int InitMorvexSession(const char* name);
// Stops the runtime; a later InitMorvexSession starts it again.
int UnInitMorvexSession();

}  // namespace vimora

// Exported pair for starting the runtime with more settings (1 on success,
// 0 otherwise) and stopping it; the library's own flow does not use them.
VIMORA_API int InitSession(const char* name, const char* text);
VIMORA_API void UnInitSession();
