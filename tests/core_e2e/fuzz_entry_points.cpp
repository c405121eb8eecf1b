// libFuzzer target over the three entry points on the real data bundle and
// the GPU behind the vendor layer. The input chooses the image size, stride
// and buffer size, raw type, phone angle, lux, DR, the faces (plausible ones
// or raw floats, NaN and infinities included), the mask geometry and its
// buffer, and the crop rectangle. Every caller buffer and every pooled
// buffer ends against an inaccessible page; the bytes in front of the image
// and the whole mask buffer are checked afterwards, and no pooled buffer may
// outlive the capture.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camalloc.h"
#include "hostlog.h"
#include "support/caller_buffer.h"
#include "vimora/vimora.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* d, size_t n) : mData(d), mSize(n) {}
    uint8_t U8() { return mPos < mSize ? mData[mPos++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(U8()) << (8 * i);
        }
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // An int in [lo, hi].
    int In(int lo, int hi) {
        const unsigned span = static_cast<unsigned>(hi - lo) + 1;
        const unsigned v = static_cast<unsigned>(U8()) | (static_cast<unsigned>(U8()) << 8);
        return lo + static_cast<int>(v % span);
    }
    // def when the next byte is 0 (so an empty or short input is a capture
    // that qualifies), otherwise a value in [lo, hi].
    int Pick(int def, int lo, int hi) { return U8() == 0 ? def : In(lo, hi); }
    float RawFloat() {
        const uint32_t bits = U32();
        float f;
        memcpy(&f, &bits, sizeof(f));
        return f;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

[[noreturn]] void Fault(const char* what) {
    fprintf(stderr, "fuzz_entry_points: %s\n", what);
    abort();
}

using vimora_test::CallerBuffer;

void Plausible(Reader& r, FaceInfo& f, int w, int h) {
    // A box of side s centred at (cx, cy), landmarks spread over part of it.
    const float s = static_cast<float>(r.Pick(200, 8, 600));
    const float cx = static_cast<float>(r.Pick(w / 2, 0, w));
    const float cy = static_cast<float>(r.Pick(h * 9 / 20, 0, h));
    const float k = static_cast<float>(r.Pick(25, 10, 60)) / 100.0f;
    f.left = cx - 0.5f * s;
    f.top = cy - 0.5f * s;
    f.right = cx + 0.5f * s;
    f.bottom = cy + 0.5f * s;
    const float lm[12] = {cx - k * s,        cy - 0.15f * s, cx + k * s,        cy - 0.15f * s, cx, cy + 0.05f * s,
                          cx - 0.6f * k * s, cy + 0.25f * s, cx + 0.6f * k * s, cy + 0.25f * s, cx, cy + 0.4f * s};
    memcpy(f.landmarks, lm, sizeof(lm));
}

void RawFace(Reader& r, FaceInfo& f) {
    float v[19];
    for (float& x : v) {
        x = r.RawFloat();
    }
    memcpy(&f, v, sizeof(v));
}

void Run(Reader& r) {
    static const std::string dataDir = [] {
        const char* d = std::getenv("VIMORA_DATA_DIR");
        return std::string(d != nullptr ? d : "data");
    }();

    const int w = r.Pick(256, 2, 480);
    const int h = r.Pick(224, 2, 480);
    const int wStride = w + r.Pick(16, -4, 60);
    const int hStride = h + r.Pick(0, -4, 8);
    // The image buffer: usually what the geometry needs, sometimes less.
    const int64_t need = static_cast<int64_t>(wStride > 0 ? wStride : 1) * h * 3 / 2;
    const int64_t slack = r.Pick(0, -4096, 256);
    const size_t imageBytes = static_cast<size_t>(need + slack > 1 ? need + slack : 1);
    CallerBuffer image(imageBytes);
    for (size_t i = 0; i < imageBytes; ++i) {
        image.data()[i] = static_cast<uint8_t>((i * 131u) ^ (i >> 7));
    }

    // Stacked masks, by default of the image's aspect.
    const int div = r.Pick(4, 1, 8);
    const int mw = r.Pick(w / div > 0 ? w / div : 1, 1, 300);
    const int mh2 = r.Pick(2 * (h / div > 0 ? h / div : 1), 1, 600);
    const int mStride = mw + r.Pick(8, -2, 16);
    const int64_t maskNeed = static_cast<int64_t>(mStride > 0 ? mStride : 1) * mh2;
    const size_t maskBytes = static_cast<size_t>(r.Pick(0, 1, 4096) == 0 ? maskNeed : r.In(1, 4096));
    CallerBuffer mask(maskBytes);
    const uint8_t fill = r.U8();
    const int rowBytes = mStride > 0 ? mStride : 1;
    const int halfRows = mh2 / 2 > 0 ? mh2 / 2 : 1;
    for (size_t i = 0; i < maskBytes; ++i) {
        // A filled ellipse of 255 in each half, or a pattern of the byte.
        const int x = static_cast<int>(i % static_cast<size_t>(rowBytes));
        const int y = static_cast<int>(i / static_cast<size_t>(rowBytes)) % halfRows;
        const float dx = (static_cast<float>(x) - 0.5f * mw) / (0.4f * mw + 1.0f);
        const float dy = (static_cast<float>(y) - 0.5f * halfRows) / (0.4f * halfRows + 1.0f);
        mask.data()[i] = (fill & 1) ? static_cast<uint8_t>(fill * i) : (dx * dx + dy * dy <= 1.0f ? 255 : 0);
    }
    const std::vector<uint8_t> maskBefore(mask.data(), mask.data() + maskBytes);

    AiLutInput in{};
    AiLutOutput out{};
    in.fileRootPath = dataDir.c_str();
    in.luxIdx = r.Pick(200, 0, 1000);
    in.DR = r.Pick(300, -100, 1000);
    in.mask = MaskPlane{mw, mh2, mStride, mh2 + r.Pick(0, -2, 4), mask.data()};
    in.faceNum = r.Pick(1, -2, 20);
    static const int kAngles[] = {0, 90, 180, 270};
    const uint8_t angle = r.U8();
    in.phoneAngle = angle < 200 ? kAngles[angle % 4] : r.I32();
    for (int i = 0; i < VIMORA_MAX_FACES && (i < in.faceNum || i == 0); ++i) {
        if (r.U8() >= 224) {
            RawFace(r, in.faceInfo[i]);
        } else {
            Plausible(r, in.faceInfo[i], w, h);
        }
    }
    in.allocator = camalloc::Allocator();
    in.width = w;
    in.height = h;
    in.wStride = wStride;
    in.hStride = hStride;
    in.yuvImg = image.data();
    static const uint8_t kTypes[] = {NV12, NV21, NV12, NV21, 0, 5};
    in.inputType = kTypes[r.U8() % 6];
    switch (r.U8() % 8) {
        case 1:
            in.maskCropRect = CropRect{r.In(-8, 300), r.In(-8, 600), r.In(-8, 300), r.In(-8, 600), 1};
            break;
        case 2:
            in.maskCropRect = CropRect{r.I32(), r.I32(), r.I32(), r.I32(), 1};
            break;
        default:
            break;
    }

    const std::vector<uint8_t> imageBefore(image.data(), image.data() + imageBytes);
    void* handle = nullptr;
    const int32_t init = VimoraInit(&handle, &in, sizeof(in), &out, sizeof(out));
    if (init == 0) {
        // Process may see a block that differs from Init's.
        switch (r.U8() % 8) {
            case 0:
                in.width += r.In(-2, 2);
                break;
            case 1:
                in.wStride += r.In(-8, 8);
                break;
            case 2:
                in.inputType = static_cast<uint8_t>(r.U8());
                break;
            default:
                break;
        }
        VimoraProcess(&handle, &in, sizeof(in), &out, sizeof(out));
        VimoraDeInit(&handle);
    } else if (memcmp(image.data(), imageBefore.data(), imageBytes) != 0) {
        Fault("a refused capture changed the image");
    }
    if (!image.SurroundIntact() || !mask.SurroundIntact()) {
        Fault("bytes around a caller buffer changed");
    }
    if (memcmp(mask.data(), maskBefore.data(), maskBytes) != 0) {
        Fault("the mask buffer changed");
    }
    if (camalloc::GetStats().liveBuffers != 0) {
        Fault("pooled buffers left after the capture");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    camalloc::SetGuardPages(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostlog::StartCapture(true);  // keep the library's messages off the terminal
    Reader r(data, size);
    Run(r);
    hostlog::StopCapture();
    return 0;
}
