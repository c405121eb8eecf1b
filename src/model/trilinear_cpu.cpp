/*
 * Looks up each pixel in a 3D table by trilinear interpolation. Each colour component is first
 * placed in an interval of its own axis, giving a cell index and a fraction; the fractions become
 * eight corner weights, which are then applied to every output channel of that pixel.
 */
#include "model/trilinear_cpu.h"

#include <cstddef>

#include "log/log.h"
#include "model/adaptive_intervals.h"

using namespace vimora;

int AdaintTriLinearForwardCpu(const float* data_inp, const float* data_lut, const float* data_anc, int width,
                              int height, int dim, int channels, float* data_col) {
    if (data_inp == nullptr || data_lut == nullptr || data_anc == nullptr || data_col == nullptr) {
        VLOGE("nullptr! data_inp = %p, data_lut = %p, data_anc = %p, data_col = %p\n",
              static_cast<const void*>(data_inp), static_cast<const void*>(data_lut),
              static_cast<const void*>(data_anc), static_cast<void*>(data_col));
        return -1;
    }
    // A cell needs two positions per axis, and the output holds three values
    // per pixel: anything else would index outside the caller's buffers.
    if (dim < 2 || channels < 1 || channels > 3 || width < 0 || height < 0) {
        VLOGE("invalid size! width = %d, height = %d, dim = %d, channels = %d\n", width, height, dim, channels);
        return -1;
    }
    const size_t d = static_cast<size_t>(dim);
    const size_t d2 = d * d;
    const size_t d3 = d2 * d;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Keeps the division below defined when two neighbouring positions coincide; it is lost in
    // rounding for ordinary interval widths.
    constexpr float kEps = 1e-10f;

    for (size_t p = 0; p < pixels; ++p) {
        const float* in = data_inp + 3 * p;
        size_t cell[3];
        float frac[3];
        for (int c = 0; c < 3; ++c) {
            const int first = c * dim;
            // The index is relative to the row's start and must stay within 0 .. dim - 2, because
            // the position after it is read too.
            const int i = LowerBoundIndex(data_anc, first, first + dim, in[c]);
            const float p0 = data_anc[first + i];
            const float p1 = data_anc[first + i + 1];
            cell[c] = static_cast<size_t>(i);
            // Positions 0.25 and 0.5 with input 0.375 give about 0.5. There is no clamp here, so a
            // value outside its cell extrapolates.
            frac[c] = (in[c] - p0) / (p1 - p0 + kEps);
        }
        const float fr = frac[0];
        const float fg = frac[1];
        const float fb = frac[2];
        // The digits in the weight names stand for the upper (1) or lower (0) vertex in r, g, b
        // order. The eight weights sum to 1 up to rounding.
        const float rg01 = (1.0f - fr) * fg;
        const float rg11 = fr * fg;
        const float rg00 = (1.0f - fr) * (1.0f - fg);
        const float rg10 = fr * (1.0f - fg);
        const float w000 = rg00 * (1.0f - fb);
        const float w100 = rg10 * (1.0f - fb);
        const float w010 = rg01 * (1.0f - fb);
        const float w110 = rg11 * (1.0f - fb);
        const float w001 = rg00 * fb;
        const float w101 = rg10 * fb;
        const float w011 = rg01 * fb;
        const float w111 = rg11 * fb;
        // Red varies fastest: with dim = 33, cell (1, 2, 3) starts at 1 + 66 + 3267 = 3334.
        const size_t base = cell[0] + d * cell[1] + d2 * cell[2];
        for (int k = 0; k < channels; ++k) {
            const float* t = data_lut + static_cast<size_t>(k) * d3 + base;
            // Pixels stay three floats apart even with fewer channels; the remaining floats are
            // left untouched.
            data_col[3 * p + static_cast<size_t>(k)] = w000 * t[0] + w100 * t[1] + w010 * t[d] + w110 * t[d + 1] +
                                                       w001 * t[d2] + w101 * t[d2 + 1] + w011 * t[d + d2] +
                                                       w111 * t[d + d2 + 1];
        }
    }
    return 0;
}
