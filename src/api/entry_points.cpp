// The three exported calls through which the camera pipeline drives a capture.
//
// No exception may cross these C entry points: the library catches where it
// reads a resource, and each call's body runs behind a last guard that logs
// what escaped and returns the failure code.
#include <exception>
#include <new>

#include "shared/version.h"
#include "core/morvex_session.h"
#include "core/vimora_core.h"
#include "log/log.h"
#include "log/switches.h"
#include "log/timed_section.h"

using vimora::VimoraCore;

namespace {

// Runs body; an exception that escapes it is logged under the entry point's
// name and turned into -1.
template <typename Body>
int32_t Guarded(const char* entry, Body&& body) noexcept {
    // The body's own return value passes straight through, so an error code it chooses reaches the
    // caller unchanged.
    try {
        return body();
    } catch (const std::exception& e) {
        // Logging happens inside a noexcept function: an exception thrown from here would not
        // reach the caller but end the process through std::terminate.
        VLOG_AS(vimora::kLogError, entry, "unexpected exception: %s", e.what());
    } catch (...) {
        VLOG_AS(vimora::kLogError, entry, "unexpected exception");
    }
    // Reached only after one of the handlers has logged.
    return -1;
}

}  // namespace

// The bodies of the entry points, under their names (which the log lines carry).
namespace body {

// Builds a core, starts the session, initialises the core and hands it out through *handle.
// Returns 0 on success, RC_InvalidArgument for rejected parameters and -1 for a later failure.
// Each failure path releases what was acquired before it, so the caller has nothing to clean up.
int32_t VimoraInit(void** handle, AiLutInput* iParam, size_t iParamSz, AiLutOutput* oParam, size_t oParamSz) {
    // Logged before the parameters are checked, so a rejected call still leaves the version in the
    // log.
    VLOGW("Vimora version: %s, Compiled at %s %s\n", vimora::kVimoraVersion, vimora::BuildTime(), vimora::BuildDate());
    VLOGI("Enter .\n");
    // The sizes must match exactly, which turns away a caller built with a different struct
    // layout. This has to come before the next check, which already reads fields of iParam.
    if (handle == nullptr || iParam == nullptr || iParamSz != VIMORA_AILUT_INPUT_SIZE || oParam == nullptr ||
        oParamSz != VIMORA_AILUT_OUTPUT_SIZE) {
        VLOGE(
            "Invalid Input! handle = %p, iParam = %p, iParamSz = %d, AiLutInput.sz = %doParam = %p, "
            "oParamSz = %d, AiLutOutput.sz = %d",
            static_cast<void*>(handle), static_cast<void*>(iParam), static_cast<int>(iParamSz), VIMORA_AILUT_INPUT_SIZE,
            static_cast<void*>(oParam), static_cast<int>(oParamSz), VIMORA_AILUT_OUTPUT_SIZE);
        return RC_InvalidArgument;
    }
    // yuvImg is not required here; only VimoraProcess insists on it.
    if (iParam->allocator == nullptr || iParam->mask.data == nullptr || iParam->fileRootPath == nullptr) {
        // A null path is replaced by text because passing a null pointer for %s is undefined.
        VLOGE("Invalid Input! allocator = %p, mask = %p, fileRootPath = %s",
              static_cast<const void*>(iParam->allocator), static_cast<void*>(iParam->mask.data),
              iParam->fileRootPath ? iParam->fileRootPath : "(null)");
        return RC_InvalidArgument;
    }

    VIMORA_TIMED_BEGIN(initSection, "VimoraInit");
    vimora::InitCommonInternalSwitch();

    // With nothrow, a failed allocation gives null and is handled below. An exception from the
    // constructor still escapes to Guarded, at a point where there is no session to release yet.
    VimoraCore* core = new (std::nothrow) VimoraCore();
    if (core == nullptr) {
        VLOGE("make_unique VimoraCore failed!");
        return -1;
    }
    // This stores the address of a field in the caller's oParam, so that struct must stay alive
    // for as long as the core uses testInfos.
    core->testInfos = &oParam->testInfos;

    VIMORA_TIMED_BEGIN(sessionSection, "InitMorvexSession");
    // If the session does not start, only the core is deleted; UnInitMorvexSession is called just
    // on paths where this call returned 0.
    if (vimora::InitMorvexSession("Vimora") != 0) {
        VLOGE("InitMorvexSession failed!!!");
        delete core;
        return -1;
    }
    VIMORA_TIMED_END(sessionSection);

    VIMORA_TIMED_BEGIN(coreSection, "Init");
    // The failure value is preset so that an exception caught below ends in the same cleanup
    // branch as an error code. Leaving the exception to Guarded would skip that cleanup and leak
    // both the core and the session.
    TRetCode initRet = RC_Error;
    try {
        initRet = core->Init(iParam);
    } catch (const std::exception& e) {
        VLOG_AS(vimora::kLogError, "VimoraInit", "unexpected exception: %s", e.what());
    } catch (...) {
        VLOG_AS(vimora::kLogError, "VimoraInit", "unexpected exception");
    }
    // Released in reverse order of acquisition, session first and then core. The core's DeInit is
    // not called here, so its destructor must cope with an Init that stopped halfway.
    if (initRet != 0) {
        VLOGE("VimoraCore Init failed!!!\n");
        vimora::UnInitMorvexSession();
        delete core;
        return -1;
    }
    // *handle is written only after this point; the failure returns above leave it as the caller
    // passed it.
    VIMORA_TIMED_END(coreSection);

    *handle = core;
    VIMORA_TIMED_END(initSection);
    return 0;
}

// Runs one capture on the core that VimoraInit stored in *handle. A failure, whether returned or
// thrown, leaves the core and the handle in place, so the caller still has to call VimoraDeInit.
int32_t VimoraProcess(void** handle, AiLutInput* iParam, size_t iParamSz, AiLutOutput* oParam, size_t oParamSz) {
    VLOGI("Enter .");
    VIMORA_TIMED_BEGIN(section, "VimoraProcess");
    // Tested on its own because the next condition dereferences handle.
    if (handle == nullptr) {
        VLOGE("nullptr! handle = %p", static_cast<void*>(nullptr));
        return RC_NullPointer;
    }
    if (*handle == nullptr || iParam == nullptr || iParamSz != VIMORA_AILUT_INPUT_SIZE || oParam == nullptr ||
        oParamSz != VIMORA_AILUT_OUTPUT_SIZE) {
        VLOGE("nullptr! *handle = %p, iParam = %p, iParamSz = %d, sizeof(AiLutInput) = %d", *handle,
              static_cast<void*>(iParam), static_cast<int>(iParamSz), VIMORA_AILUT_INPUT_SIZE);
        return RC_InvalidArgument;
    }
    // The same fields as in VimoraInit plus the image itself, since this call works on pixels.
    if (iParam->allocator == nullptr || iParam->mask.data == nullptr || iParam->yuvImg == nullptr ||
        iParam->fileRootPath == nullptr) {
        VLOGE("Invalid Input! allocator = %p, mask = %p, yuvImg = %p, fileRootPath = %s",
              static_cast<const void*>(iParam->allocator), static_cast<void*>(iParam->mask.data),
              static_cast<void*>(iParam->yuvImg), iParam->fileRootPath ? iParam->fileRootPath : "(null)");
        return RC_InvalidArgument;
    }
    if (iParam->inputType != NV12 && iParam->inputType != NV21) {
        VLOGE("unsupported image format!");
        return RC_InvalidArgument;
    }
    // The cast is unchecked: *handle must hold a pointer that VimoraInit stored and VimoraDeInit
    // has not yet cleared.
    VimoraCore* core = static_cast<VimoraCore*>(*handle);
    // Any nonzero result becomes -1, so the core's specific code does not reach the caller.
    if (core->Process(iParam) != 0) {
        VLOGE("VimoraCore Process failed!!!\n");
        return -1;
    }
    VIMORA_TIMED_END(section);
    return 0;
}

// Tears down the core and the session and clears *handle. As the handle is cleared, a second call
// with it returns RC_NullPointer instead of deleting twice.
int32_t VimoraDeInit(void** handle) {
    VLOGI("Enter VimoraDeInit.\n");
    if (handle == nullptr) {
        VLOGE("nullptr! handle = %p", static_cast<void*>(nullptr));
        return RC_NullPointer;
    }
    if (*handle == nullptr) {
        VLOGE("nullptr! *handle = %p", static_cast<void*>(nullptr));
        return RC_NullPointer;
    }
    VimoraCore* core = static_cast<VimoraCore*>(*handle);
    VIMORA_TIMED_BEGIN(section, "VimoraDeInit");
    // The core is destroyed and the handle cleared whatever its teardown does.
    TRetCode ret = RC_Error;
    // Caught here rather than in Guarded, because an exception leaving this function would skip
    // the session release and the delete below.
    try {
        ret = core->DeInit();
    } catch (const std::exception& e) {
        VLOG_AS(vimora::kLogError, "VimoraDeInit", "unexpected exception: %s", e.what());
    } catch (...) {
        VLOG_AS(vimora::kLogError, "VimoraDeInit", "unexpected exception");
    }
    // A failure is only logged at this point; the cleanup continues and the code is returned at
    // the end.
    if (ret != 0) {
        VLOGE("VimoraCore DeInit failed!!!\n");
    }
    VIMORA_TIMED_END(section);
    // The session goes while the core object still exists, the same order as in the failure path
    // of VimoraInit.
    vimora::UnInitMorvexSession();
    delete core;  // through the virtual destructor
    *handle = nullptr;
    // The core's own code is returned, or RC_Error if DeInit threw. Even then the handle is no
    // longer usable.
    return ret;
}

}  // namespace body

extern "C" VIMORA_API int32_t VimoraInit(void** handle, AiLutInput* iParam, size_t iParamSz, AiLutOutput* oParam,
                                         size_t oParamSz) {
    // The body:: prefix is needed: the plain name means this exported function, which would then
    // call itself. Capturing by reference is fine because Guarded runs the lambda before it
    // returns.
    return Guarded("VimoraInit", [&] { return body::VimoraInit(handle, iParam, iParamSz, oParam, oParamSz); });
}

extern "C" VIMORA_API int32_t VimoraProcess(void** handle, AiLutInput* iParam, size_t iParamSz, AiLutOutput* oParam,
                                            size_t oParamSz) {
    return Guarded("VimoraProcess", [&] { return body::VimoraProcess(handle, iParam, iParamSz, oParam, oParamSz); });
}

extern "C" VIMORA_API int32_t VimoraDeInit(void** handle) {
    return Guarded("VimoraDeInit", [&] { return body::VimoraDeInit(handle); });
}
