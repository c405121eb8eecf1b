/*
 * Counts the colours of the finished network input and converts a face rectangle to the same grid.
 * The histogram pass walks the interleaved pixels once, brings the colours back to 8 bits, counts
 * them under two mask tests and hands the raw counts to WriteHistogramShares for the division. The
 * rectangle mapping and the point test are independent of that pass, and no state is kept between
 * calls.
 */
#include "stages/tables/net_input_hist.h"

#include <cstddef>

#include "log/log.h"
#include "stages/tables/rgb_hist_cpu.h"

namespace vimora {

namespace {

constexpr int kLevelCount = 256;
constexpr int kNetChannels = 5;
constexpr uint32_t kLevelScale = 257;  // 8-bit level v is v * 257 in the network input

}  // namespace

TRetCode CalRgbHistNew(float* histF, float* histB, const uint16_t* netIn, FaceInfo firstFaceInfo, int width,
                       int height) {
    if (histF == nullptr || histB == nullptr || netIn == nullptr) {
        VLOGE("Error! nullptr! histF=%p, histB=%p, netIn=%p\n", static_cast<void*>(histF), static_cast<void*>(histB),
              static_cast<const void*>(netIn));
        return RC_NullPointer;
    }
    VLOGI("firstFaceInfo = %f %f %f %f", firstFaceInfo.left, firstFaceInfo.top, firstFaceInfo.right,
          firstFaceInfo.bottom);

    uint32_t face[3][kLevelCount] = {};
    uint32_t back[3][kLevelCount] = {};
    int sumF = 0;
    int sumB = 0;
    // A size that is not positive gives no pixels; cast directly, a negative one would become a
    // huge count.
    const size_t pixels = (width > 0 && height > 0) ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    for (size_t k = 0; k < pixels; ++k) {
        const uint16_t* px = netIn + kNetChannels * k;
        // value / 257 of a 16-bit value is at most 255; the compiler turns
        // the constant division into a multiplication.
        const uint32_t r = px[0] / kLevelScale;
        const uint32_t g = px[1] / kLevelScale;
        const uint32_t b = px[2] / kLevelScale;
        if (px[4] != 0) {
            ++face[0][r];
            ++face[1][g];
            ++face[2][b];
            ++sumF;
        }
        // Not an else of the skin test: a pixel with skin 257 and portrait 0 counts in both
        // histograms, one with skin 0 and portrait 257 in neither.
        if (px[3] == 0) {
            ++back[0][r];
            ++back[1][g];
            ++back[2][b];
            ++sumB;
        }
    }
    WriteHistogramShares(face, back, sumF, sumB, histF, histB, __func__);
    return 0;
}

// The same test as the CPU form's.
int CheckPointInFirstFaceGpu(int x, int y, FaceInfo firstFaceInfo) {
    return CheckPointInFirstFace(x, y, firstFaceInfo);
}

// Each edge is taken from the photo edge that lands there after the turn, so an ordered rectangle
// stays ordered. With sX = 2, sY = 1, side = 448 and angle 90, the face (200, 100, 400, 300)
// becomes left 100, top 448 - 200 = 248, right 300, bottom 448 - 100 = 348. The edges are read
// before *mapped is written, so both may be the same object.
bool MapFaceToNetInput(const FaceInfo& face, int phoneAngle, float sX, float sY, float side, FaceInfo* mapped) {
    const float l = face.left;
    const float t = face.top;
    const float r = face.right;
    const float b = face.bottom;
    FaceInfo out{};
    switch (phoneAngle) {
        case 0:
            out.left = l / sX;
            out.top = t / sY;
            out.right = r / sX;
            out.bottom = b / sY;
            break;
        case 90:
            out.left = t / sY;
            out.top = side - r / sX;
            out.right = b / sY;
            out.bottom = side - l / sX;
            break;
        case 180:
            out.left = side - r / sX;
            out.top = side - b / sY;
            out.right = side - l / sX;
            out.bottom = side - t / sY;
            break;
        case 270:
            out.left = side - b / sY;
            out.top = l / sX;
            out.right = side - t / sY;
            out.bottom = r / sX;
            break;
        default:
            return false;
    }
    *mapped = out;
    return true;
}

}  // namespace vimora
