/*
 * Runs one photo through the Vimora library and gathers everything there is to learn about the
 * run. The photo is converted to YUV in a shared buffer with padded rows, the library works on
 * that buffer in place, and the result is converted back. Return codes and the output block tell
 * whether the run succeeded; timings, strengths and the dump directory are picked out of the
 * captured log, and the dump files are read last. A snapshot of the buffer shows whether bytes
 * were changed that should not have been. The properties are process-wide, so PrepareProcess
 * affects later runs too.
 */
#include "run_capture.h"

#include <opencv2/imgproc.hpp>

#include <camalloc.h>
#include <hostlog.h>
#include <hostprop.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dump_session_lock.h"
#include "vimora/vimora_cpu_forms.h"

namespace enhance {
namespace {

// Fills the whole buffer before the conversion, giving the padding known content.
constexpr uint8_t kPadByte = 0xA5;

// Rounds a non-negative v up to a multiple of a: 1000 with 64 gives 1024, and 1024 stays 1024.
int AlignUp(int v, int a) { return (v + a - 1) / a * a; }

// Owner of a caller buffer in the allocator stand-in's shared memory.
struct CallerBuffer {
    // ptr is null when the allocation fails, so it must be checked before use. Copying is disabled
    // because two owners would release the same buffer twice.
    explicit CallerBuffer(size_t bytes) : ptr(static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(bytes))), size(bytes) {}
    ~CallerBuffer() {
        if (ptr) camalloc::ReleaseCallerBuffer(ptr);
    }
    CallerBuffer(const CallerBuffer&) = delete;
    CallerBuffer& operator=(const CallerBuffer&) = delete;
    uint8_t* ptr;
    size_t size;
};

// Owner of the library's handle: VimoraDeInit on every way out.
struct HandleOwner {
    void* handle = nullptr;
    int deinitRet = 0;
    // May be called more than once: the handle is cleared, so the destructor does nothing after an
    // explicit release, and the first return code is kept.
    int Release() {
        if (handle) deinitRet = VimoraDeInit(&handle);
        handle = nullptr;
        return deinitRet;
    }
    ~HandleOwner() { Release(); }
};

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Text after the logging prefix "[function - line] ".
std::string Body(const std::string& text) {
    // Only the first "] " is cut, so "[Init - 42] [ALGOTIME] x cost: 3 ms" keeps its ALGOTIME tag
    // for the parser. Text without a prefix stays whole, apart from trailing blanks and newlines.
    const size_t close = text.find("] ");
    std::string b = close == std::string::npos ? text : text.substr(close + 2);
    while (!b.empty() && (b.back() == '\n' || b.back() == ' ')) b.pop_back();
    return b;
}

// Reads raw floats in the machine's byte order. A short file returns false but may have filled
// part of out; extra bytes at the end are ignored.
bool ReadFloats(const std::filesystem::path& file, float* out, size_t n) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n * sizeof(float)));
    return static_cast<size_t>(in.gcount()) == n * sizeof(float);
}

// Expects rows without padding, one byte per pixel. A missing or short file gives an empty Mat,
// never a partly filled one.
cv::Mat ReadMaskDump(const std::filesystem::path& file, int w, int h) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    cv::Mat m(h, w, CV_8U);
    in.read(reinterpret_cast<char*>(m.data), static_cast<std::streamsize>(m.total()));
    return static_cast<size_t>(in.gcount()) == m.total() ? m : cv::Mat();
}

// Tries the known line formats in turn and ignores lines that match none. When a value is logged
// more than once the last one wins, while stage times and errors accumulate.
void ParseLog(const std::vector<hostlog::Line>& lines, RunResult& r, std::string* dumpDir) {
    static const char* kRegions[3] = {"netOutTF = ", "netOutTB = ", "netOutTSkin = "};
    for (const hostlog::Line& line : lines) {
        const std::string body = Body(line.text);
        // An error line is recorded and still goes through the matching below.
        if (line.priority >= 6) r.errors.push_back(body);
        float v[6];
        char name[64];
        float ms = 0;
        // The width of 63 leaves room for the terminator in name. A stage name containing a space
        // does not match.
        if (std::sscanf(body.c_str(), "[ALGOTIME] %63s cost: %f ms", name, &ms) == 2) {
            r.stageMs.emplace_back(name, ms);
        } else if (std::sscanf(body.c_str(), "isLowLight = %f", &v[0]) == 1) {
            r.night = v[0] != 0.0f;
        } else if (std::sscanf(body.c_str(), "CheckEnvInfo DRweight=%f", &v[0]) == 1) {
            r.drWeight = v[0];
        } else if (std::sscanf(body.c_str(),
                               "ratioBright = %f ratioColor = %f ratioBrightB = %f ratioColorB = %f "
                               "ratioBrightSkin = %f ratioColorSkin = %f",
                               &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
            // Taken over only when all six numbers were read, so strengths is never partly filled
            // from a line.
            r.strengths.assign(v, v + 6);
        } else if (Contains(body, "current dump prefix: ") && dumpDir) {
            const size_t at = body.find("current dump prefix: ") + std::strlen("current dump prefix: ");
            // Searches from the end, so a path that itself contains " len: " is not cut short.
            // Without that marker the rest of the line is the path.
            const size_t end = body.rfind(" len: ");
            *dumpDir = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        } else {
            for (int k = 0; k < 3; ++k) {
                const size_t at = body.find(kRegions[k]);
                // The region name must open the line; a mention further on does not count.
                if (at != 0) continue;
                auto& w = r.net.weights[static_cast<size_t>(k)];
                // Only the first region raises haveWeights; the other two leave the flag as it
                // was.
                if (std::sscanf(body.c_str() + std::strlen(kRegions[k]), "%f %f %f %f %f", &w[0], &w[1], &w[2], &w[3], &w[4]) == 5)
                    r.net.haveWeights = k == 0 || r.net.haveWeights;
            }
        }
    }
}

// Needs the directory name found by ParseLog, so the log is parsed first. Without a directory the
// fields are left untouched.
void ReadDumps(const std::string& dir, int width, int height, RunResult& r) {
    namespace fs = std::filesystem;
    if (dir.empty() || !fs::is_directory(dir)) return;
    const fs::path d(dir);
    static const char* kV[3] = {"netOutVF", "netOutVB", "netOutVSkin"};
    static const char* kT[3] = {"netOutTF", "netOutTB", "netOutTSkin"};
    bool intervals = true, weights = true;
    for (int k = 0; k < 3; ++k) {
        // &= does not short-circuit, so all files are read even after one failed. A flag survives
        // only if its three files were complete.
        intervals &= ReadFloats(d / (std::string(kV[k]) + "_WH#96x1_stride#96.dat"), r.net.intervals[static_cast<size_t>(k)].data(), 96);
        weights &= ReadFloats(d / (std::string(kT[k]) + "_WH#5x1_stride#5.dat"), r.net.weights[static_cast<size_t>(k)].data(), 5);
    }
    r.net.haveIntervals = intervals;
    // Weights already found in the log still count when the dump files are missing.
    r.net.haveWeights = r.net.haveWeights || weights;
    // The size is part of the file name: a 4000 x 3000 photo looks for
    // "_WH#4000x3000_stride#4000.dat". A mask dumped at another size is not found and stays empty.
    const std::string geo = "_WH#" + std::to_string(width) + "x" + std::to_string(height) + "_stride#" + std::to_string(width) + ".dat";
    r.maskBlur = ReadMaskDump(d / ("maskBlurrFace" + geo), width, height);
    r.skinMaskBlur = ReadMaskDump(d / ("skinMaskBlur" + geo), width, height);
    // The session was opened for this run only.
    std::error_code ec;
    // Failure to delete is ignored, as the results have been read by now.
    fs::remove_all(d, ec);
}

}  // namespace

// Translates the check codes into text, with the face check taking precedence over the mask check.
// An empty string means no known refusal, which the caller treats as a failure unless the log
// explains it.
std::string RefusalReason(const TestInfos& infos) {
    switch (infos.faceCheckRet) {
        case 2: return "no face";
        case 3: return "too many faces (more than the tuning's maxFaceNum)";
        case 4: return "no face passes the landmark check (landmarks outside the photo or not matching the box)";
        case 5: return "faces too small (none larger than the tuning's minFaceSize)";
        default: break;
    }
    switch (infos.maskCheckRet) {
        case 1: return "mask aspect ratio differs from the photo's";
        case 2: return "masks hold too few fully set pixels at low resolution";
        default: break;
    }
    return "";
}

void PrepareProcess(const std::string& vendor, bool trace) {
    // The build writes the tuning file in plain text beside its enciphered
    // copy; read it plainly rather than through a decryption attempt.
    hostprop::Set("vendor.Vimora.encrypt.disable", "1");
    hostprop::Set("vendor.pmu.enable", "1");  // timing lines for the report
    // Never unset here, so tracing stays on even if a later call passes false.
    if (trace) hostprop::Set("vendor.pmu.with_trace", "1");
    setenv("VIMORA_CL_VENDOR", vendor.c_str(), 1);
}

// The portrait and skin masks must be 8-bit and equal in size, since both are copied with the
// portrait's dimensions. After a refusal, or a failure in Init or Process, enhancedBgr holds a
// copy of the input; when a colour conversion fails it is not set.
RunResult RunCapture(const CaptureFiles& files, const RunSettings& settings) {
    RunResult r;
    const int width = files.bgr.cols, height = files.bgr.rows;
    // A padded stride, as camera buffers have: rows rounded up to 64 bytes
    // plus one more block, and the height to 16 rows.
    r.wStride = AlignUp(width, 64) + 64;
    r.hStride = AlignUp(height, 16);
    // One luma plane plus a half-height chroma plane: 1088 x 752 x 3 / 2 = 1227264 bytes.
    const size_t yuvBytes = static_cast<size_t>(r.wStride) * static_cast<size_t>(r.hStride) * 3 / 2;
    CallerBuffer yuv(yuvBytes);
    if (!yuv.ptr) {
        r.reason = "cannot allocate " + std::to_string(yuvBytes) + " bytes of shared memory for the photo";
        return r;
    }
    std::memset(yuv.ptr, kPadByte, yuvBytes);
    cv::Mat rgb;
    cv::cvtColor(files.bgr, rgb, cv::COLOR_BGR2RGB);
    // Chroma follows the luma rows at wStride * height (the library's
    // layout); hStride only sizes the buffer, as on the phone.
    const int conv = settings.nv21 ? RGBToNV21AddStride(yuv.ptr, rgb.data, static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(r.wStride), 0)
                                   : RGBToNV12AddStride(yuv.ptr, rgb.data, static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(r.wStride), 0);
    if (conv != 0) {
        r.reason = "the library's RGB to YUV conversion failed";
        return r;
    }
    // Taken after the conversion, so it holds the input image as well as the padding. It serves
    // the padding check and the check that a refused photo is unchanged.
    const std::vector<uint8_t> before(yuv.ptr, yuv.ptr + yuvBytes);

    // Stacked masks: portrait rows on top, skin rows below, one buffer.
    const int mw = files.portrait.cols, mh = files.portrait.rows;
    // A mask 250 wide gets rows of 256 bytes whose last 6 stay zero. Skin row y lies at row y +
    // mh, directly below the portrait.
    const int mStride = AlignUp(mw, 16);
    std::vector<uint8_t> masks(static_cast<size_t>(mStride) * static_cast<size_t>(2 * mh), 0);
    for (int y = 0; y < mh; ++y) {
        std::memcpy(&masks[static_cast<size_t>(y) * mStride], files.portrait.ptr(y), static_cast<size_t>(mw));
        std::memcpy(&masks[static_cast<size_t>(y + mh) * mStride], files.skin.ptr(y), static_cast<size_t>(mw));
    }

    AiLutInput in;
    // The block holds bare pointers into settings, masks and yuv, so all three must live until the
    // library is done.
    std::memset(&in, 0, sizeof in);
    in.fileRootPath = settings.dataDir.c_str();
    in.luxIdx = settings.lux;
    in.DR = settings.dr;
    in.mask = MaskPlane{mw, 2 * mh, mStride, 2 * mh, masks.data()};
    // The full count is passed even when it exceeds the room in faceInfo; the loop below copies at
    // most VIMORA_MAX_FACES records.
    in.faceNum = static_cast<int32_t>(files.faces.size());
    in.phoneAngle = settings.angle;
    for (size_t i = 0; i < files.faces.size() && i < VIMORA_MAX_FACES; ++i) {
        const FaceRecord& f = files.faces[i];
        FaceInfo& fi = in.faceInfo[i];
        fi.left = f.left;
        fi.top = f.top;
        fi.right = f.right;
        fi.bottom = f.bottom;
        std::memcpy(fi.landmarks, f.landmarks.data(), sizeof fi.landmarks);
        std::memcpy(fi.extra, f.extra.data(), sizeof fi.extra);
    }
    in.allocator = camalloc::Allocator();
    in.width = width;
    in.height = height;
    in.wStride = r.wStride;
    in.hStride = r.hStride;
    in.yuvImg = yuv.ptr;
    in.inputType = settings.nv21 ? NV21 : NV12;

    AiLutOutput out;
    std::memset(&out, 0, sizeof out);
    // Set or cleared on every run, because the property would otherwise carry over from an earlier
    // run in the same process.
    if (settings.readDumps) hostprop::Set("vendor.Vimora.dump.enable", "1");
    else hostprop::Unset("vendor.Vimora.dump.enable");

    // Capture starts before Init and stops after the handle is released, so lines from all three
    // library calls are parsed.
    hostlog::StartCapture(true);
    HandleOwner owner;
    {
        // The lock is taken only when dumps are wanted, and covers Init alone: the closing brace
        // releases it before Process runs.
        std::optional<vimora_host::DumpSessionLock> lock;
        if (settings.readDumps) lock.emplace();
        r.initRet = VimoraInit(&owner.handle, &in, sizeof in, &out, sizeof out);
    }
    if (r.initRet == 0) {
        // Process reads the same capture; the mask fields Init rewrote stay as
        // Init left them, like the pipeline's block.
        r.processRet = VimoraProcess(&owner.handle, &in, sizeof in, &out, sizeof out);
    }
    const int deinit = owner.Release();
    std::memcpy(&r.infos, &out.testInfos, sizeof r.infos);
    // One byte longer than the field and zeroed, so the text is terminated even if the version
    // fills the field completely.
    char ver[sizeof r.infos.VMversion + 1] = {};
    std::memcpy(ver, r.infos.VMversion, sizeof r.infos.VMversion);
    r.version = ver;
    std::string dumpDir;
    ParseLog(hostlog::StopCapture(), r, &dumpDir);
    if (settings.readDumps) ReadDumps(dumpDir, width, height, r);

    // Every byte outside the image must be as written: the stride padding of
    // the luma and chroma rows, and the buffer's tail after the chroma plane.
    const size_t stride = static_cast<size_t>(r.wStride), imageRows = static_cast<size_t>(height) * 3 / 2;
    for (size_t row = 0; row < imageRows && r.paddingUntouched; ++row) {
        const size_t at = row * stride + static_cast<size_t>(width);
        r.paddingUntouched = std::memcmp(yuv.ptr + at, before.data() + at, stride - static_cast<size_t>(width)) == 0;
    }
    const size_t tail = imageRows * stride;
    if (r.paddingUntouched && tail < yuvBytes)
        r.paddingUntouched = std::memcmp(yuv.ptr + tail, before.data() + tail, yuvBytes - tail) == 0;

    // Separates a deliberate refusal from a failure. The check codes are consulted first; the log
    // message about small strengths also counts as a refusal and replaces the reason. Anything
    // else is reported with the first logged error.
    if (r.initRet != 0) {
        const std::string why = RefusalReason(r.infos);
        bool refused = !why.empty();
        r.reason = why;
        for (const std::string& e : r.errors)
            if (Contains(e, "ratioBright and ratioColor is too small")) {
                refused = true;
                r.reason = "strengths negligible after the dynamic-range attenuation";
            }
        if (!refused) r.reason = "initialisation failed" + (r.errors.empty() ? std::string() : ": " + r.errors.front());
        r.outcome = refused ? Outcome::Refused : Outcome::Failed;
        // Compares the entire buffer, image and padding. Any change turns a refusal into a
        // failure, since a refused photo has to come back untouched.
        if (std::memcmp(before.data(), yuv.ptr, yuvBytes) != 0) {
            r.outcome = Outcome::Failed;
            r.reason += " (and the library changed the photo although it refused it)";
        }
        r.enhancedBgr = files.bgr.clone();
        return r;
    }
    if (r.processRet != 0) {
        r.outcome = Outcome::Failed;
        r.reason = "processing failed" + (r.errors.empty() ? std::string() : ": " + r.errors.front());
        r.enhancedBgr = files.bgr.clone();
        return r;
    }
    // A failing release is recorded but does not spoil the result, which is already in the buffer.
    if (deinit != 0) r.errors.push_back("VimoraDeInit returned " + std::to_string(deinit));
    cv::Mat outRgb(height, width, CV_8UC3);
    // Must use the same chroma order as the conversion on the way in, or the two colour channels
    // would be swapped. It also drops the row padding.
    const int back = settings.nv21 ? NV21ToRGBRemoveStride(outRgb.data, yuv.ptr, width, height, r.wStride, 0)
                                   : NV12ToRGBRemoveStride(outRgb.data, yuv.ptr, width, height, r.wStride, 0);
    if (back != 0) {
        r.outcome = Outcome::Failed;
        r.reason = "the library's YUV to RGB conversion failed";
        return r;
    }
    cv::cvtColor(outRgb, r.enhancedBgr, cv::COLOR_RGB2BGR);
    r.outcome = Outcome::Enhanced;
    return r;
}

}  // namespace enhance
