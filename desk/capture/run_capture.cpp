#include "run_capture.h"

#include <opencv2/imgproc.hpp>

#include <camalloc.h>
#include <hostlog.h>
#include <hostprop.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture_gate.h"
#include "core/capture_observer.h"
#include "log/timed_section.h"
#include "model/lut_geometry.h"
#include "tuning_values.h"
#include "vimora/vimora_cpu_forms.h"

namespace enhance {
namespace {

constexpr uint8_t kPadByte = 0xA5;

int AlignUp(int v, int a) { return (v + a - 1) / a * a; }

// Owner of a caller buffer in the allocator stand-in's shared memory.
struct CallerBuffer {
    explicit CallerBuffer(size_t bytes)
        : ptr(static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(bytes))), size(bytes) {}
    ~CallerBuffer() {
        if (ptr) camalloc::ReleaseCallerBuffer(ptr);
    }
    CallerBuffer(const CallerBuffer&) = delete;
    CallerBuffer& operator=(const CallerBuffer&) = delete;
    uint8_t* ptr;
    size_t size;
};

// The handles of one process share the library's task-runtime session, which
// every VimoraInit starts and every VimoraDeInit stops: a process creates and
// releases its handles one at a time (a DeInit running beside another
// thread's Init would stop the runtime under that Init's fusion task).
// Processing runs side by side.
std::mutex& HandleLifecycle() {
    static std::mutex m;
    return m;
}

// Owner of the library's handle: VimoraDeInit on every way out.
struct HandleOwner {
    void* handle = nullptr;
    int deinitRet = 0;
    int Release() {
        if (handle) {
            std::lock_guard<std::mutex> lifecycle(HandleLifecycle());
            deinitRet = VimoraDeInit(&handle);
        }
        handle = nullptr;
        return deinitRet;
    }
    ~HandleOwner() { Release(); }
};

// Text after the logging prefix "[function - line] ".
std::string Body(const std::string& text) {
    const size_t close = text.find("] ");
    std::string b = close == std::string::npos ? text : text.substr(close + 2);
    while (!b.empty() && (b.back() == '\n' || b.back() == ' ')) b.pop_back();
    return b;
}

// The library's error lines.
void ReadErrors(const std::vector<hostlog::Line>& lines, RunResult& r) {
    for (const hostlog::Line& line : lines)
        if (line.priority >= 6) r.errors.push_back(Body(line.text));
}

// What the library hands over while it runs the capture. The blurred masks
// and merged tables are copied only when asked for.
class Inspection final : public vimora::CaptureObserver {
public:
    Inspection(RunResult& r, bool keepLarge) : mR(r), mKeepLarge(keepLarge) {}

    // The timed sections, from the capturing thread and the library's worker.
    vimora::TimingListener Timing() { return {&Inspection::SectionEnded, this}; }

    void OnScene(bool night) override { mR.night = night; }
    void OnDynamicRangeWeight(float weight) override { mR.drWeight = weight; }
    void OnStrengths(const float (&strengths)[6], bool negligible) override {
        mNegligible = negligible;
        if (!negligible) mR.strengths.assign(strengths, strengths + 6);
    }
    bool StrengthsNegligible() const { return mNegligible; }
    void OnBlurredMasks(const uint8_t* portrait, const uint8_t* skin, int width, int height) override {
        if (!mKeepLarge) return;
        mR.maskBlur = cv::Mat(height, width, CV_8U, const_cast<uint8_t*>(portrait)).clone();
        mR.skinMaskBlur = cv::Mat(height, width, CV_8U, const_cast<uint8_t*>(skin)).clone();
    }
    void OnNetOutputs(const float* const (&weights)[3], const float* const (&logits)[3]) override {
        for (size_t k = 0; k < 3; ++k) {
            std::copy(weights[k], weights[k] + vimora::kNetWeights, mR.net.weights[k].begin());
            std::copy(logits[k], logits[k] + vimora::kNetLogits, mR.net.intervals[k].begin());
        }
        mR.net.haveWeights = mR.net.haveIntervals = true;
    }
    void OnTables(const float* const (&merged)[3], const float* const (&positions)[3]) override {
        if (!mKeepLarge) return;
        constexpr size_t kVertices = vimora::kLutVertices;
        for (size_t k = 0; k < 3; ++k) {
            RegionTable& t = mR.tables[k];
            t.lut.resize(kVertices * 3);
            // Slot 0 of each channel's group of a vertex holds the vertex's own value.
            for (size_t v = 0; v < kVertices; ++v)
                for (size_t c = 0; c < 3; ++c)
                    t.lut[c * kVertices + v] = merged[k][vimora::kMergedFloatsPerVertex * v + vimora::kCornerSlots * c];
            std::copy(positions[k], positions[k] + vimora::kLutCoordFloats, t.positions.begin());
        }
        mR.haveTables = true;
    }

private:
    static void SectionEnded(void* self, const char* name, float ms) {
        Inspection& i = *static_cast<Inspection*>(self);
        std::lock_guard<std::mutex> lock(i.mTimes);
        i.mR.stageMs.emplace_back(name, ms);
    }

    std::mutex mTimes;
    RunResult& mR;
    const bool mKeepLarge;
    bool mNegligible = false;
};

// The calling thread's observer for the handles it initialises in this
// scope, and its listener for the timed sections.
struct ObserverScope {
    explicit ObserverScope(Inspection* o) : timed(o->Timing()) { vimora::SetThreadCaptureObserver(o); }
    ~ObserverScope() { vimora::SetThreadCaptureObserver(nullptr); }
    const vimora::TimingListenerScope timed;
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;
};

}  // namespace

std::string RefusalReason(const TestInfos& infos) {
    switch (infos.faceCheckRet) {
        case 2:
            return "no face found";
        case 3:
            return "too many faces (more than the tuning's maxFaceNum)";
        case 4:
            return "no face passes the landmark check (landmarks outside the photo or not matching the box)";
        case 5:
            return "faces too small (none larger than the tuning's minFaceSize)";
        default:
            break;
    }
    switch (infos.maskCheckRet) {
        case 1:
            return "mask aspect ratio differs from the photo's";
        case 2:
            return "masks hold too few fully set pixels at low resolution";
        default:
            break;
    }
    return "";
}

namespace {

std::string Percent(double fraction) {
    char b[32];
    std::snprintf(b, sizeof b, fraction < 0.01 && fraction > 0 ? "%.1f" : "%.0f", 100.0 * fraction);
    return b;
}

double FullyVisible(const cv::Mat& m) {
    return m.empty() ? 0.0 : static_cast<double>(cv::countNonZero(m == 255)) / static_cast<double>(m.total());
}

}  // namespace

std::string RefusalReason(const TestInfos& infos, const CaptureImage& image, const RunSettings& settings,
                          std::optional<bool> night) {
    const std::string base = RefusalReason(infos);
    const std::string suffix = night.value_or(false) ? "Night" : "";
    auto tuning = [&](const char* key, double fallback) {
        return TuningNumber(settings.dataDir, key + suffix, fallback);
    };
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return std::string(b);
    };
    const int faces = static_cast<int>(image.faces.size());
    switch (infos.faceCheckRet) {
        case 3:
            return "too many faces: " + std::to_string(faces) + " found; the tuning's maxFaceNum" + suffix + " is " +
                   num(tuning("maxFaceNum", 3));
        case 4:
            return "no face passes the landmark check: " + std::to_string(faces) + (faces == 1 ? " face" : " faces") +
                   " with landmarks outside the photo or not matching the box";
        case 5: {
            double largest = 0;
            for (const FaceRecord& f : image.faces)
                largest =
                    std::max(largest, static_cast<double>(std::trunc(std::max(f.bottom - f.top, f.right - f.left))));
            const double limit = tuning("minFaceSize", 160);
            if (largest <= limit)
                return "faces too small: largest face " + num(largest) + " px; the tuning's minFaceSize" + suffix +
                       " is " + num(limit) + " px";
            return "faces too small: the faces that pass the landmark check are at most " + num(limit) +
                   " px (the tuning's minFaceSize" + suffix + "); the largest face, " + num(largest) +
                   " px, fails that check";
        }
        default:
            break;
    }
    if (infos.faceCheckRet == 0 || infos.faceCheckRet == -1) {
        switch (infos.maskCheckRet) {
            case 1:
                return "mask aspect ratio differs from the photo's: mask " + std::to_string(image.portrait.cols) +
                       " x " + std::to_string(image.portrait.rows) + ", photo " + std::to_string(image.width) + " x " +
                       std::to_string(image.height) + " (at most 10 % apart)";
            case 2:
                return "masks hold too few fully set pixels: portrait mask covers " +
                       Percent(FullyVisible(image.portrait)) + " % of the photo, skin mask " +
                       Percent(FullyVisible(image.skin)) + " % (pixels at 255; the library needs 0.2 % of each)";
            default:
                break;
        }
    }
    return base;
}

void PrepareProcess(const std::string& vendor, bool trace) {
    // The build writes the tuning file in plain text beside its enciphered
    // copy; read it plainly rather than through a decryption attempt.
    hostprop::Set("vendor.Vimora.encrypt.disable", "1");
    hostprop::Set("vendor.pmu.enable", "1");  // timing lines for the report
    if (trace) hostprop::Set("vendor.pmu.with_trace", "1");
    setenv("VIMORA_CL_VENDOR", vendor.c_str(), 1);
}

namespace {

// Writes the photo's NV12/NV21 form into yuv (luma rows of wStride bytes,
// chroma after wStride * height rows) for the library's even-sized view of
// it. An odd-sized photo is first widened to that view by repeating its last
// column and row; only then is a copy of the photo made.
int ConvertToYuv(const CaptureImage& image, int width, int height, bool nv21, uint8_t* yuv, int wStride) {
    const uint8_t* rgb = image.rgb;
    cv::Mat padded;
    if (width != image.width || height != image.height) {
        const cv::Mat view(image.height, image.width, CV_8UC3, const_cast<uint8_t*>(image.rgb));
        cv::copyMakeBorder(view, padded, 0, height - image.height, 0, width - image.width, cv::BORDER_REPLICATE);
        rgb = padded.data;
    }
    const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height), st = static_cast<uint16_t>(wStride);
    return nv21 ? RGBToNV21AddStride(yuv, rgb, w, h, st, 0) : RGBToNV12AddStride(yuv, rgb, w, h, st, 0);
}

// The library's result back in RGB, cropped to the caller's photo.
int ConvertFromYuv(const uint8_t* yuv, int width, int height, int wStride, bool nv21, uint8_t* outRgb, int outWidth,
                   int outHeight) {
    cv::Mat full;
    uint8_t* dst = outRgb;
    if (width != outWidth || height != outHeight) {
        full.create(height, width, CV_8UC3);
        dst = full.data;
    }
    const int rc = nv21 ? NV21ToRGBRemoveStride(dst, yuv, width, height, wStride, 0)
                        : NV12ToRGBRemoveStride(dst, yuv, width, height, wStride, 0);
    if (rc == 0 && dst != outRgb)
        full(cv::Rect(0, 0, outWidth, outHeight)).copyTo(cv::Mat(outHeight, outWidth, CV_8UC3, outRgb));
    return rc;
}

// The stacked masks: portrait rows on top, skin rows below, one buffer of
// mStride bytes a row. Masks of the photo's size follow the photo to the
// library's even size, their last column and row repeated.
std::vector<uint8_t> StackMasks(const CaptureImage& image, int width, int height, MaskPlane* plane) {
    const bool follow = image.portrait.cols == image.width && image.portrait.rows == image.height;
    const int mw = follow ? width : image.portrait.cols, mh = follow ? height : image.portrait.rows;
    const int mStride = AlignUp(mw, 16);
    std::vector<uint8_t> masks(static_cast<size_t>(mStride) * static_cast<size_t>(2 * mh), 0);
    const cv::Mat* planes[2] = {&image.portrait, &image.skin};
    for (int k = 0; k < 2; ++k) {
        const cv::Mat& m = *planes[k];
        for (int y = 0; y < mh; ++y) {
            const uint8_t* src = m.ptr(std::min(y, m.rows - 1));
            uint8_t* dst = &masks[static_cast<size_t>(y + k * mh) * static_cast<size_t>(mStride)];
            std::memcpy(dst, src, static_cast<size_t>(m.cols));
            if (mw > m.cols) std::memset(dst + m.cols, src[m.cols - 1], static_cast<size_t>(mw - m.cols));
        }
    }
    *plane = MaskPlane{mw, 2 * mh, mStride, 2 * mh, masks.data()};
    return masks;
}

}  // namespace

RunResult RunCaptureRgb(const CaptureImage& image, const RunSettings& settings, uint8_t* outRgb) {
    RunResult r;
    const std::optional<Scene> scene = SceneFromName(settings.scene);
    if (!scene) {
        r.reason = "scene \"" + settings.scene + "\" is none of day, night, auto";
        return r;
    }
    if (!(settings.strength >= kMinStrength && settings.strength <= kMaxStrength)) {
        r.reason = "strength " + std::to_string(settings.strength) + " lies outside 0 to 2";
        return r;
    }
    r.lux = ChooseLux(settings.lux, *scene, TuningNumber(settings.dataDir, "dayLuxIdxTh"), image.exposure, image.rgb,
                      image.width, image.height);
    if (settings.strength == 0.0) {
        // Nothing of the enhancement is blended in: the photo as it came.
        std::memcpy(outRgb, image.rgb, static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
        r.outcome = Outcome::Enhanced;
        return r;
    }
    std::optional<ScaledDataFolder> scaled;
    if (settings.strength != 1.0) {
        try {
            scaled.emplace(settings.dataDir, settings.strength);
        } catch (const std::exception& e) {
            r.reason = e.what();
            return r;
        }
    }
    // The library's view: even sizes (the YUV layouts work on 2 x 2 blocks).
    const int width = image.width + image.width % 2, height = image.height + image.height % 2;
    // A padded stride, as camera buffers have: rows rounded up to 64 bytes
    // plus one more block, and the height to 16 rows.
    r.wStride = AlignUp(width, 64) + 64;
    r.hStride = AlignUp(height, 16);
    const size_t yuvBytes = static_cast<size_t>(r.wStride) * static_cast<size_t>(r.hStride) * 3 / 2;
    CallerBuffer yuv(yuvBytes);
    if (!yuv.ptr) {
        r.reason = "cannot allocate " + std::to_string(yuvBytes) + " bytes of shared memory for the photo";
        return r;
    }
    std::memset(yuv.ptr, kPadByte, yuvBytes);
    // Chroma follows the luma rows at wStride * height (the library's
    // layout); hStride only sizes the buffer, as on the phone.
    if (ConvertToYuv(image, width, height, settings.nv21, yuv.ptr, r.wStride) != 0) {
        r.reason = "the library's RGB to YUV conversion failed";
        return r;
    }

    AiLutInput in;
    std::memset(&in, 0, sizeof in);
    const std::vector<uint8_t> masks = StackMasks(image, width, height, &in.mask);
    in.fileRootPath = scaled ? scaled->path().c_str() : settings.dataDir.c_str();
    in.luxIdx = r.lux.lux;
    in.DR = settings.dr;
    in.faceNum = static_cast<int32_t>(image.faces.size());
    in.phoneAngle = settings.angle;
    for (size_t i = 0; i < image.faces.size() && i < VIMORA_MAX_FACES; ++i) {
        const FaceRecord& f = image.faces[i];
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

    CaptureGate gate(settings.vendor);
    // This thread's lines only: other threads may run captures meanwhile.
    hostlog::ThreadCapture capture(true);
    // Declared before the handle, which must be released before it goes.
    Inspection inspection(r, settings.inspect);
    const ObserverScope observed(&inspection);
    HandleOwner owner;
    {
        std::lock_guard<std::mutex> lifecycle(HandleLifecycle());
        r.initRet = VimoraInit(&owner.handle, &in, sizeof in, &out, sizeof out);
    }
    if (r.initRet == 0) {
        // Process reads the same capture; the mask fields Init rewrote stay as
        // Init left them, like the pipeline's block.
        r.processRet = VimoraProcess(&owner.handle, &in, sizeof in, &out, sizeof out);
    }
    const int deinit = owner.Release();
    std::memcpy(&r.infos, &out.testInfos, sizeof r.infos);
    char ver[sizeof r.infos.VMversion + 1] = {};
    std::memcpy(ver, r.infos.VMversion, sizeof r.infos.VMversion);
    r.version = ver;
    ReadErrors(capture.Take(), r);
    // The blurred masks of the library's even-sized view, cropped back.
    const cv::Rect photo(0, 0, image.width, image.height);
    if (!r.maskBlur.empty() && r.maskBlur.size() != photo.size()) r.maskBlur = r.maskBlur(photo).clone();
    if (!r.skinMaskBlur.empty() && r.skinMaskBlur.size() != photo.size())
        r.skinMaskBlur = r.skinMaskBlur(photo).clone();

    // Every byte outside the image must be as written: the stride padding of
    // the luma and chroma rows, and the buffer's tail after the chroma plane.
    const size_t stride = static_cast<size_t>(r.wStride), imageRows = static_cast<size_t>(height) * 3 / 2;
    auto untouched = [&](size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (yuv.ptr[at + i] != kPadByte) return false;
        return true;
    };
    for (size_t row = 0; row < imageRows && r.paddingUntouched; ++row)
        r.paddingUntouched = untouched(row * stride + static_cast<size_t>(width), stride - static_cast<size_t>(width));
    const size_t tail = imageRows * stride;
    if (r.paddingUntouched && tail < yuvBytes) r.paddingUntouched = untouched(tail, yuvBytes - tail);

    if (r.initRet != 0) {
        const std::string why = RefusalReason(r.infos, image, settings, r.night);
        bool refused = !why.empty();
        r.reason = why;
        if (inspection.StrengthsNegligible()) {
            refused = true;
            r.reason = "strengths negligible after the dynamic-range attenuation";
        }
        if (!refused) r.reason = "initialisation failed" + (r.errors.empty() ? std::string() : ": " + r.errors.front());
        r.outcome = refused ? Outcome::Refused : Outcome::Failed;
        // The photo as it was handed over, converted again: a refused capture
        // must leave it as it was. (Only refusals pay for this second buffer.)
        std::vector<uint8_t> handed(yuvBytes, kPadByte);
        if (ConvertToYuv(image, width, height, settings.nv21, handed.data(), r.wStride) != 0 ||
            std::memcmp(handed.data(), yuv.ptr, yuvBytes) != 0) {
            r.outcome = Outcome::Failed;
            r.reason += " (and the library changed the photo although it refused it)";
        }
        return r;
    }
    if (r.processRet != 0) {
        r.outcome = Outcome::Failed;
        r.reason = "processing failed" + (r.errors.empty() ? std::string() : ": " + r.errors.front());
        return r;
    }
    if (deinit != 0) r.errors.push_back("VimoraDeInit returned " + std::to_string(deinit));
    if (ConvertFromYuv(yuv.ptr, width, height, r.wStride, settings.nv21, outRgb, image.width, image.height) != 0) {
        r.outcome = Outcome::Failed;
        r.reason = "the library's YUV to RGB conversion failed";
        return r;
    }
    r.outcome = Outcome::Enhanced;
    return r;
}

RunResult RunCapture(const CaptureFiles& files, const RunSettings& settings) {
    cv::Mat rgb, outRgb(files.bgr.size(), CV_8UC3);
    cv::cvtColor(files.bgr, rgb, cv::COLOR_BGR2RGB);
    CaptureImage image;
    image.rgb = rgb.data;
    image.width = rgb.cols;
    image.height = rgb.rows;
    image.portrait = files.portrait;
    image.skin = files.skin;
    image.faces = files.faces;
    if (settings.scene == "auto" && settings.lux == kLuxFromScene)
        image.exposure = ExposureFromExif(files.metadata.exif);
    RunResult r = RunCaptureRgb(image, settings, outRgb.data);
    if (r.outcome == Outcome::Enhanced)
        cv::cvtColor(outRgb, r.enhancedBgr, cv::COLOR_RGB2BGR);
    else
        r.enhancedBgr = files.bgr.clone();
    return r;
}

}  // namespace enhance
