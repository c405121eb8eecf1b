/*
 * Builds the input captures that the entry-point tests hand to Vimora, runs Init, Process and
 * DeInit on them, and measures what changed or stayed alive. A capture comes from a drawn scene or
 * from the sample portrait; both routes allocate the buffers, fill them and the in block, then
 * take a snapshot. The comparing and restoring methods work against that snapshot, so it has to
 * come after the last write to the caller's data. Resource counts are plain totals for the whole
 * process, meant to be compared between two points in a test. DataCopy gives a test a private
 * variant of the data bundle.
 */
#include "capture.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camalloc.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace e2e {
namespace {

// The count includes "." and ".." and, for /proc/self/fd, the descriptor opendir itself holds.
// These extras are the same on each call, so differences between two counts are exact. A directory
// that can't be opened counts as 0.
size_t CountDir(const char* path) {
    size_t n = 0;
    if (DIR* d = opendir(path)) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// Lines of /proc/self/maps, and those naming a file or shared memory (the
// sixth field).
void CountMappings(size_t& all, size_t& named) {
    std::ifstream in("/proc/self/maps");
    all = 0;
    named = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++all;
        std::istringstream fields(line);
        std::string f[6];
        for (auto& x : f) {
            fields >> x;
        }
        // Anonymous mappings have no sixth field, so the string stays empty; kernel labels such as
        // [heap] and [stack] start with a bracket. Neither counts as named. A path with spaces is
        // cut short here, but only its first character matters.
        named += !f[5].empty() && f[5][0] != '[';
    }
}

}  // namespace

std::string DataDir() { return vimora_test::DataDir(); }

Diag DiagOf(const TestInfos& t) {
    Diag d;
    memcpy(d.VMversion, t.VMversion, sizeof(d.VMversion));
    d.modelOutput0Offset = t.modelOutput0Offset;
    d.modelOutput0Scale = t.modelOutput0Scale;
    d.faceCheckRet = t.faceCheckRet;
    d.maskCheckRet = t.maskCheckRet;
    d.initRet = t.initRet;
    d.processRet = t.processRet;
    d.initCostTime = t.initCostTime;
    d.procCostTime = t.procCostTime;
    d.PreProcGpuCostTime = t.PreProcGpuCostTime;
    d.NetCostTime = t.NetCostTime;
    d.PostProcGpuCostTime = t.PostProcGpuCostTime;
    return d;
}

std::string LogText() {
    std::string all;
    for (const auto& line : hostlog::Snapshot()) {
        all += line.text;
        // Adds a newline only where the text doesn't already end in one, so messages with and
        // without their own newline both end up one a line. The empty test guards back() when the
        // first message is empty.
        if (all.empty() || all.back() != '\n') {
            all += '\n';
        }
    }
    return all;
}

Capture::~Capture() {
    if (image != nullptr) {
        camalloc::ReleaseCallerBuffer(image);
    }
    if (mask != nullptr) {
        camalloc::ReleaseCallerBuffer(mask);
    }
}

void Capture::Allocate(size_t imgBytes, size_t mBytes) {
    imageBytes = imgBytes;
    maskBytes = mBytes;
    image = static_cast<uint8_t*>(camalloc::AllocateGuardedCallerBuffer(imgBytes));
    mask = static_cast<uint8_t*>(camalloc::AllocateGuardedCallerBuffer(mBytes));
}

// Copies the block with its pointers as they are: after a Restore, in still refers to the live
// buffers, not to the copies held here. Needs the buffers allocated and filled.
void Capture::Snapshot() {
    mPristine = in;
    mOriginalImage.assign(image, image + imageBytes);
    mOriginalMask.assign(mask, mask + maskBytes);
}

std::unique_ptr<Capture> Capture::Synthetic(const SyntheticScene& s) {
    std::unique_ptr<Capture> c(new Capture());
    c->Allocate(vimora_test::SyntheticImageBytes(s), vimora_test::SyntheticMaskBytes(s));
    static const std::string dataDir = DataDir();
    vimora_test::DrawSyntheticCapture(s, c->image, c->mask, dataDir.c_str(), &c->in);
    c->Snapshot();
    return c;
}

std::unique_ptr<Capture> Capture::Sample(uint8_t rawType, std::string* why) {
    const std::string base = vimora_test::SourceDir() + "/samples/portrait";
    auto fail = [&](const std::string& reason) -> std::unique_ptr<Capture> {
        if (why != nullptr) {
            *why = reason;
        }
        return nullptr;
    };
    const cv::Mat bgr = cv::imread(base + ".jpg", cv::IMREAD_COLOR);
    const cv::Mat person = cv::imread(base + ".mask.png", cv::IMREAD_GRAYSCALE);
    const cv::Mat skin = cv::imread(base + ".skin.png", cv::IMREAD_GRAYSCALE);
    if (bgr.empty() || person.empty() || skin.empty()) {
        return fail("sample portrait or its masks missing under " + base);
    }
    if (person.size() != bgr.size() || skin.size() != bgr.size()) {
        return fail("sample masks are not the photo's size");
    }
    nlohmann::json faces;
    try {
        faces = nlohmann::json::parse(vimora_test::Slurp(base + ".faces.json")).at("faces");
    } catch (const std::exception& e) {
        return fail(std::string("sample faces file: ") + e.what());
    }
    // Even sizes: the photo is NV12/NV21.
    const int w = bgr.cols & ~1;
    // Clearing the lowest bit rounds down, so a 641 x 481 photo is used as 640 x 480 and its last
    // column and row are dropped.
    const int h = bgr.rows & ~1;
    const int wStride = w + 32;
    std::unique_ptr<Capture> c(new Capture());
    const int mStride = w + 8;
    // For 640 x 480 the image takes 672 * 480 * 3 / 2 = 483840 bytes and the two stacked masks 648
    // * 480 * 2 = 622080. The strides exceed the width, so every row has padding.
    c->Allocate(static_cast<size_t>(wStride) * h * 3 / 2, static_cast<size_t>(mStride) * h * 2);

    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            uint8_t* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // OpenCV stores pixels as BGR; the converters below take RGB, so the outer channels
            // swap.
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
    }
    memset(c->image, vimora_test::kImageTailByte, c->imageBytes);
    for (int y = 0; y < h + h / 2; ++y) {
        memset(c->image + static_cast<size_t>(y) * wStride + w, vimora_test::kImagePadByte, wStride - w);
    }
    if (rawType == NV21) {
        RGBToNV21AddStride(c->image, rgb.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                           static_cast<uint16_t>(wStride), 0);
    } else {
        RGBToNV12AddStride(c->image, rgb.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                           static_cast<uint16_t>(wStride), 0);
    }
    memset(c->mask, vimora_test::kMaskPadByte, c->maskBytes);
    // The person mask fills rows 0 to h - 1 and the skin mask rows h to 2h - 1. Only w bytes a row
    // are copied, which leaves the last 8 of each row at the pad value.
    for (int y = 0; y < h; ++y) {
        memcpy(c->mask + static_cast<size_t>(y) * mStride, person.ptr<uint8_t>(y), w);
        memcpy(c->mask + static_cast<size_t>(y + h) * mStride, skin.ptr<uint8_t>(y), w);
    }

    AiLutInput& in = c->in;
    // Static because in keeps only the pointer from c_str(), which must outlive every Capture made
    // here.
    static const std::string dataDir = DataDir();
    in.fileRootPath = dataDir.c_str();
    in.luxIdx = 200;
    in.DR = 300;
    in.mask = MaskPlane{w, 2 * h, mStride, 2 * h, c->mask};
    in.faceNum = 0;
    for (const auto& f : faces) {
        // Checked before the index is used, so further faces in the file are dropped and faceInfo
        // is never overrun.
        if (in.faceNum == VIMORA_MAX_FACES) {
            break;
        }
        FaceInfo& fi = in.faceInfo[in.faceNum++];
        const auto& box = f.at("box");
        fi.left = box.at(0).get<float>();
        fi.top = box.at(1).get<float>();
        fi.right = box.at(2).get<float>();
        fi.bottom = box.at(3).get<float>();
        float lm[12];
        for (int p = 0; p < 6; ++p) {
            // Points are stored as x, y pairs: landmark 2 goes to lm[4] and lm[5].
            lm[2 * p] = f.at("landmarks").at(p).at(0).get<float>();
            lm[2 * p + 1] = f.at("landmarks").at(p).at(1).get<float>();
        }
        memcpy(fi.landmarks, lm, sizeof(lm));
        float extra[3] = {0.0f, 0.0f, 0.0f};
        if (f.contains("extra")) {
            for (int k = 0; k < 3; ++k) {
                extra[k] = f.at("extra").at(k).get<float>();
            }
        }
        memcpy(fi.extra, extra, sizeof(extra));
    }
    in.phoneAngle = 0;
    in.allocator = camalloc::Allocator();
    in.width = w;
    in.height = h;
    in.wStride = wStride;
    in.hStride = h;
    in.yuvImg = c->image;
    in.inputType = rawType;
    c->Snapshot();
    return c;
}

// Compares the whole buffer, stride padding included, unlike ChangedImageBytes.
bool Capture::ImageUnchanged() const { return memcmp(image, mOriginalImage.data(), imageBytes) == 0; }

void Capture::Restore(bool restoreImage) {
    in = mPristine;
    if (restoreImage) {
        memcpy(image, mOriginalImage.data(), imageBytes);
    }
}

// Chroma rows are taken to follow straight after in.height luma rows; hStride plays no part. A
// height of 480 gives 720 rows. The geometry is read from the current in, so a test that alters it
// changes which bytes are compared.
size_t Capture::ChangedImageBytes() const {
    size_t n = 0;
    const int rows = in.height + in.height / 2;
    for (int y = 0; y < rows; ++y) {
        const size_t row = static_cast<size_t>(y) * in.wStride;
        for (int x = 0; x < in.width; ++x) {
            n += image[row + x] != mOriginalImage[row + x];
        }
    }
    return n;
}

size_t Capture::ChangedPaddingBytes() const {
    size_t n = 0;
    const int rows = in.height + in.height / 2;
    for (int y = 0; y < rows; ++y) {
        const size_t row = static_cast<size_t>(y) * in.wStride;
        for (int x = in.width; x < in.wStride; ++x) {
            n += image[row + x] != mOriginalImage[row + x];
        }
    }
    // Whatever lies past the last chroma row counts as padding too, so this and ChangedImageBytes
    // together cover each byte of the buffer once.
    for (size_t i = static_cast<size_t>(rows) * in.wStride; i < imageBytes; ++i) {
        n += image[i] != mOriginalImage[i];
    }
    return n;
}

std::vector<uint8_t> Capture::Rgb() const {
    std::vector<uint8_t> rgb(static_cast<size_t>(in.width) * in.height * 3);
    if (in.inputType == NV21) {
        NV21ToRGBRemoveStride(rgb.data(), image, in.width, in.height, in.wStride, 0);
    } else {
        NV12ToRGBRemoveStride(rgb.data(), image, in.width, in.height, in.wStride, 0);
    }
    return rgb;
}

// When Init fails the other two calls are skipped and their results keep the default 1, so they
// don't read as success. DeInit runs even if Process failed, since Init has succeeded by then.
Capture::Results Capture::RunAll() {
    Results r;
    void* handle = nullptr;
    r.init = VimoraInit(&handle, &in, sizeof(AiLutInput), &out, sizeof(AiLutOutput));
    if (r.init == 0) {
        r.process = VimoraProcess(&handle, &in, sizeof(AiLutInput), &out, sizeof(AiLutOutput));
        r.deinit = VimoraDeInit(&handle);
    }
    return r;
}

Resources Measure() {
    // The driver frees a released import once the commands that used it are
    // cleaned up, which its worker threads may do just after the queue's wait
    // returned: give them a moment on a loaded machine.
    for (int i = 0; i < 300 && VimoraClLayerLiveImports() != 0; ++i) {
        // At most 300 waits of 10 ms, about 3 seconds. Imports still alive after that are reported
        // in clImports.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Resources r;
    r.pooledBuffers = camalloc::GetStats().liveBuffers;
    r.clObjects = VimoraClLayerLiveObjects();
    r.clImports = VimoraClLayerLiveImports();
    r.fds = CountDir("/proc/self/fd");
    CountMappings(r.mappings, r.namedMappings);
    return r;
}

std::string ToString(const Resources& r) {
    std::ostringstream s;
    s << "pooled " << r.pooledBuffers << ", cl objects " << r.clObjects << ", imports " << r.clImports << ", fds "
      << r.fds << ", mappings " << r.mappings << " (" << r.namedMappings << " named)";
    return s.str();
}

DataCopy::DataCopy(const std::vector<std::string>& without,
                   const std::vector<std::pair<std::string, std::string>>& replace) {
    namespace fs = std::filesystem;
    const std::string base = vimora_test::BuildDir() + "/test-tmp";
    fs::create_directories(base);
    std::string templ = base + "/data_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, hence the writable string. On failure mPath stays
    // empty, which callers can see through Path().
    if (mkdtemp(templ.data()) == nullptr) {
        return;
    }
    mPath = templ;
    const fs::path src = DataDir();
    // Replaced files are left out of the linking as well: writing to one through a symbolic link
    // would change the bundle's own file. Names must equal the path relative to the bundle, and
    // directories aren't checked against either list.
    auto skipped = [&](const std::string& rel) {
        for (const auto& w : without) {
            if (w == rel) {
                return true;
            }
        }
        for (const auto& r : replace) {
            if (r.first == rel) {
                return true;
            }
        }
        return false;
    };
    // The iterator yields a directory before its contents, so the parent exists by the time a link
    // is made in it.
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        const std::string rel = fs::relative(e.path(), src).string();
        if (e.is_directory()) {
            fs::create_directories(fs::path(mPath) / rel);
        } else if (!skipped(rel)) {
            fs::create_symlink(e.path(), fs::path(mPath) / rel);
        }
    }
    for (const auto& r : replace) {
        vimora_test::Spit(mPath + "/" + r.first, r.second);
    }
}

DataCopy::~DataCopy() {
    std::error_code ec;
    // Removes the links, not the files they point to. The error_code overload reports failure
    // without throwing, as a destructor needs.
    std::filesystem::remove_all(mPath, ec);
}

}  // namespace e2e
