/*
 * Keeps one observer pointer per thread, null until set; the pointer is borrowed, never owned.
 */
#include "core/capture_observer.h"

namespace vimora {
namespace {

thread_local CaptureObserver* tObserver = nullptr;

}  // namespace

void SetThreadCaptureObserver(CaptureObserver* observer) { tObserver = observer; }

CaptureObserver* ThreadCaptureObserver() { return tObserver; }

}  // namespace vimora
