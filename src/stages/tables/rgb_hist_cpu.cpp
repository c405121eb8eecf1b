/*
 * Counts how often each 8-bit level occurs among the skin pixels and among the background pixels
 * of an RGB image, and turns the counts into shares. CalRgbHist fills two 3 x 256 tables in a
 * single pass and hands them, with the two pixel totals, to WriteHistogramShares, which does the
 * division and writes the caller's arrays. The face rectangle is logged but does not limit the
 * counting. CheckPointInFirstFace is independent of both.
 */
#include "stages/tables/rgb_hist_cpu.h"

#include <cstddef>

#include "log/log.h"
#include "stages/stage_math.h"

int CalRgbHist(float* histF, float* histB, const uint8_t* iRgb, const uint8_t* iMask, const uint8_t* skinMask,
               FaceInfo firstFaceInfo, int width, int height) {
    if (histF == nullptr || histB == nullptr || iRgb == nullptr || iMask == nullptr || skinMask == nullptr) {
        VLOGE("Error! nullptr! histF=%p, histB=%p, iRgb=%p, iMask=%p, skinMask=%p]\n", static_cast<void*>(histF),
              static_cast<void*>(histB), static_cast<const void*>(iRgb), static_cast<const void*>(iMask),
              static_cast<const void*>(skinMask));
        return -1;
    }
    VLOGI("firstFaceInfo = %f %f %f %f", firstFaceInfo.left, firstFaceInfo.top, firstFaceInfo.right,
          firstFaceInfo.bottom);

    uint32_t face[3][256] = {};
    uint32_t back[3][256] = {};
    int sumF = 0;
    int sumB = 0;
    // A zero or negative size gives no pixels, and the function still returns 0 with all shares 0.
    // Without the test a negative int would turn into a huge size_t.
    const size_t n = (width > 0 && height > 0) ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* px = iRgb + 3 * k;
        // Two separate tests, not an if and else: a pixel marked as skin where iMask is 0 counts
        // in both histograms, and one with neither property counts in none.
        if (skinMask[k] != 0) {
            ++face[0][px[0]];
            ++face[1][px[1]];
            ++face[2][px[2]];
            ++sumF;
        }
        if (iMask[k] == 0) {
            ++back[0][px[0]];
            ++back[1][px[1]];
            ++back[2][px[2]];
            ++sumB;
        }
    }
    vimora::WriteHistogramShares(face, back, sumF, sumB, histF, histB, __func__);
    return 0;
}

void vimora::WriteHistogramShares(const uint32_t (&face)[3][256], const uint32_t (&back)[3][256], int sumF, int sumB,
                                  float* histF, float* histB, const char* func) {
    // An empty region has only zero counts, so dividing by 1 writes zeros where 0 / 0 would write
    // NaN.
    if (sumF == 0) {
        sumF = 1;
    }
    if (sumB == 0) {
        sumB = 1;
    }
    VLOG_AS(kLogInfo, func, "sumF = %d sumB = %d", sumF, sumB);
    const float fF = static_cast<float>(sumF);
    const float fB = static_cast<float>(sumB);
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            // A level found in 50 of 200 pixels becomes 0.25, so the 256 shares of a channel add
            // up to about 1 unless the region is empty.
            histF[c * 256 + v] = static_cast<float>(face[c][v]) / fF;
            histB[c * 256 + v] = static_cast<float>(back[c][v]) / fB;
        }
    }
}

int CheckPointInFirstFace(int x, int y, FaceInfo firstFaceInfo) {
    const int left = vimora::TruncToInt(firstFaceInfo.left);
    const int top = vimora::TruncToInt(firstFaceInfo.top);
    const int right = vimora::TruncToInt(firstFaceInfo.right);
    const int bottom = vimora::TruncToInt(firstFaceInfo.bottom);
    // The borders themselves are outside. With left 10.9 and right 20.9, cut to 10 and 20, x from
    // 11 to 19 is inside.
    return (left < x && x < right && top < y && y < bottom) ? 1 : 0;
}
