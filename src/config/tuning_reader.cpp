/*
 * Fills CfgParams with the day or night values of a tuning file. ReadXml supplies the build's
 * library path to ReadXmlWithLibrary, which obtains the text by deciphering or through
 * ReadXmlNormalMode. Both routes end in ReadKeys, which needs zero-terminated text and writes
 * straight into the caller's params.
 */
#include "config/tuning_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "shared/pool_buffer.h"
#include "shared/records.h"
#include "config/decrypt_file.h"
#include "config/tag_search.h"
#include "config/tuning_keys.h"
#include "diag/file_utils.h"
#include "log/log.h"
#include "log/switches.h"
#include "base/unique_file.h"

namespace vimora {
namespace {

// Reads the threshold, picks day or night and reads that set's keys into
// params. func names the reading function in the failure line.
bool ReadKeys(const char* text, CfgParams& params, int luxIdx, const char* func) {
    float threshold = 0.0f;
    if (!ReadOneFloat(text, kLuxThresholdKey, threshold)) {
        VLOG_AS(kLogError, func, "ReadOneFloat run failed!");
        return false;
    }
    // The threshold itself belongs to night: with a threshold of 300, a lux index of 300 reads the
    // night keys and 299 the day keys.
    const bool night = threshold <= static_cast<float>(luxIdx);
    // Only the night branch writes the flag; a day read leaves the value the caller passed in.
    if (night) {
        params.isLowLight = true;
    }
    // Values read before a missing key are already stored, so after a failure params may hold a
    // mix of new and earlier values.
    for (const TuningKey& key : kTuningKeys) {
        float value = 0.0f;
        if (!ReadOneFloat(text, night ? key.night : key.day, value)) {
            VLOG_AS(kLogError, func, "ReadOneFloat run failed!");
            return false;
        }
        // The struct is packed and its floats sit at odd offsets such as 1 and 57, so they are
        // copied as bytes instead of through a misaligned float pointer.
        memcpy(reinterpret_cast<char*>(&params) + key.offset, &value, sizeof(value));
    }
    return true;
}

}  // namespace

TRetCode ReadXmlNormalMode(const char* path, CfgParams& params, int luxIdx, const zla_algo_mem_allocator_t* allocator) {
    VLOGI("try ReadXml in normal mode!");
    // A null path takes the same exit as a failed open, so path is not null from here on.
    UniqueFile fp = path != nullptr ? OpenFile(path, "rb") : nullptr;
    if (!fp) {
        VLOGE("fopen %s failed\n", path != nullptr ? path : "(null)");
        return RC_Error;
    }
    const int64_t fileSize = GetFileSize(path);
    if (fileSize < 1) {
        VLOGE("GetFileSize failed! File path %s \n", path);
        return RC_Error;
    }
    PoolBufferOwner<char> dataUnq;
    // One byte more is needed for the terminator. The SIZE_MAX test keeps the addition from
    // wrapping to 0 and the cast from cutting the size where size_t is narrower. Without an
    // allocator the owner stays empty and the next check reports it.
    if (allocator != nullptr && static_cast<uint64_t>(fileSize) < SIZE_MAX) {
        dataUnq = MakeMemPoolUniquePtr<char>(static_cast<size_t>(fileSize) + 1, allocator, "ReadXmlNormalMode",
                                             MallocParam());
    }
    if (!dataUnq) {
        VLOGE("Error! malloc failed, data=%p", static_cast<void*>(dataUnq.get()));
        return RC_Error;
    }
    const size_t want = static_cast<size_t>(fileSize);
    const size_t got = fread(dataUnq.get(), 1, want, fp.get());
    // A short read is refused, so keys are not taken from part of a file.
    if (got != want) {
        VLOGE("fread XML failed! freadRet = %d, fileSize = %ld;\n", static_cast<int>(got), static_cast<long>(fileSize));
        return RC_Error;
    }
    // The tag search uses strstr, which runs until a zero byte.
    dataUnq[want] = '\0';
    return ReadKeys(dataUnq.get(), params, luxIdx, __func__) ? RC_OK : RC_Error;
}

TRetCode ReadXmlWithLibrary(const char* path, CfgParams& params, int luxIdx, const zla_algo_mem_allocator_t* allocator,
                            const char* decryptLib) {
    if (path == nullptr) {
        VLOG_AS(kLogError, "ReadXml", "nullptr! filepath = %p\n", static_cast<const void*>(path));
        return RC_Error;
    }
    // With the switch set, the decryption library is not loaded at all.
    if (Switches().encryptDisable) {
        if (ReadXmlNormalMode(path, params, luxIdx, allocator) != RC_OK) {
            VLOG_AS(kLogError, "ReadXml", "ReadXmlNormalMode run failed!");
            return RC_Error;
        }
        return RC_OK;
    }
    std::shared_ptr<char> text;
    uint32_t size = 0;
    TRetCode result = RC_Error;
    DoDecryptFile(path, text, size, result, decryptLib);
    // Not final: a file that cannot be deciphered is tried as plain text, and the outcome of that
    // attempt is returned.
    if (result != RC_OK) {
        VLOG_AS(kLogWarn, "ReadXml", "DoDecryptFile run failed!");
        if (ReadXmlNormalMode(path, params, luxIdx, allocator) != RC_OK) {
            VLOG_AS(kLogError, "ReadXml", "ReadXmlNormalMode run failed!");
            return RC_Error;
        }
        VLOG_AS(kLogWarn, "ReadXml", "ReadXmlNormalMode run succeed!");
        return RC_OK;
    }
    VLOG_AS(kLogInfo, "ReadXml", "DoDecryptFile succeed!");
    // Once deciphering has succeeded there is no fallback: a missing key gives RC_Error. So does a
    // null text, which ReadOneFloat rejects.
    return ReadKeys(text.get(), params, luxIdx, "ReadXml") ? RC_OK : RC_Error;
}

TRetCode ReadXml(const char* path, CfgParams& params, int luxIdx, const zla_algo_mem_allocator_t* allocator) {
    return ReadXmlWithLibrary(path, params, luxIdx, allocator, VIMORA_DECRYPT_LIB);
}

}  // namespace vimora
