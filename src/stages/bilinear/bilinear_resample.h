// The resampling engine shared by every bilinear member.
//
// For speed the destination is processed in strips of whole rows (column
// strips when rows are very wide or the heap is short). Per strip the column
// taps are computed once, and each source row the strip needs is gathered
// once (the values at the left and the right sample column of every
// element): kept as bytes when it serves one destination row, converted to
// floats when several destination rows reuse it, and expanded from the
// row's converted span when the row is enlarged. The blend is then plain
// float arithmetic on contiguous arrays, which the compiler vectorises.
// Shrinking three-channel images into plain bytes skips the gathered rows on
// AVX2 hosts: each destination row is blended straight from its two source
// rows, two pixels per vector, as the gather would otherwise cost more than
// the blend.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "stages/bilinear/bilinear_strip.h"
#include "stages/bilinear/bilinear_taps.h"

namespace vimora::bilinear {

// Sinks that store plain bytes into a strided destination may take rows
// blended straight from the source.
template <class SinkFn>
struct DirectRow {
    static constexpr bool kAble = false;
    static uint8_t* Of(const SinkFn&, int, int64_t) { return nullptr; }
};

// Resamples a dstW x dstH grid. rowTap(i) and colTap(j) give the taps;
// sink(i, e0, n, blend) writes elements e0 .. e0 + n - 1 of destination row
// i (element = column * channels + channel).
template <class RowTapFn, class ColTapFn, class SinkFn>
void Resample(const uint8_t* src, int srcStride, int channels, int dstW, int dstH, RowTapFn rowTap, ColTapFn colTap,
              SinkFn sink) {
    const int64_t ch = channels;
    const int64_t rowElems = static_cast<int64_t>(dstW) * ch;
    const size_t srcRowBytes = static_cast<size_t>(srcStride) * static_cast<size_t>(channels);

    Workspace ws;
    const int64_t want = rowElems < kMaxStrip ? rowElems : kMaxStrip;
    std::unique_ptr<uint8_t[]> heap(new (std::nothrow) uint8_t[Workspace::BytesFor(static_cast<int>(want))]);
    alignas(16) uint8_t stack[kStackStrip * Workspace::kBytesPerElement + 4 * Workspace::kBytePad];
    if (heap) {
        ws.Carve(heap.get(), static_cast<int>(want));
    } else {
        ws.Carve(stack, kStackStrip);
    }
    StripTaps& taps = ws.taps;
    // Strips hold whole pixels when a pixel fits.
    const int64_t strip = ws.cap >= ch ? ws.cap / ch * ch : ws.cap;
    const bool wholePixels = strip % ch == 0;
    // The float gather pays when the destination row is wider than the source row.
    const int64_t srcRowElems = static_cast<int64_t>(srcStride) * ch;
    FloatGather fg;
    std::unique_ptr<uint8_t[]> fgHeap;
    if (heap && strip == rowElems && rowElems > 2 * srcRowElems && srcRowElems < (int64_t{1} << 24)) {
        fgHeap.reset(new (std::nothrow) uint8_t[FloatGather::BytesFor(rowElems, srcRowElems)]);
        if (fgHeap) {
            fg.Carve(fgHeap.get(), rowElems, srcRowElems);
        }
    }

    // Gathered rows stay bytes when each serves about one destination row
    // (shrinking in height); when several destination rows reuse them they are
    // converted to floats once.
    const Tap firstRow = rowTap(0);
    const Tap lastRow = rowTap(dstH - 1);
    const int64_t rowSpan = std::max(std::max(firstRow.i0, firstRow.i1), std::max(lastRow.i0, lastRow.i1)) -
                            std::min(std::min(firstRow.i0, firstRow.i1), std::min(lastRow.i0, lastRow.i1)) + 1;
    const bool bytesMode = !fgHeap && dstH <= rowSpan;
    // Shrinking three-channel images into plain bytes: rows blended straight
    // from the source where the CPU has the vector form.
    DirectLanes lanes;
    std::unique_ptr<float[]> laneHeap;
    if (bytesMode && ch == 3 && wholePixels && HasAvx2() && DirectRow<SinkFn>::kAble) {
        laneHeap.reset(new (std::nothrow) float[static_cast<size_t>(strip / ch) * 8]);
        if (laneHeap) {
            lanes.fx = laneHeap.get();
            lanes.omfx = lanes.fx + static_cast<size_t>(strip / ch) * 4;
        }
    }

    for (int64_t e0 = 0; e0 < rowElems; e0 += strip) {
        const int n = static_cast<int>(rowElems - e0 < strip ? rowElems - e0 : strip);
        {
            int64_t j = e0 / ch;
            int64_t k = e0 % ch;
            Tap t = colTap(static_cast<int>(j));
            for (int e = 0; e < n; ++e) {
                taps.off0[e] = static_cast<int32_t>(t.i0 * ch + k);
                taps.off1[e] = static_cast<int32_t>(t.i1 * ch + k);
                taps.fx[e] = t.f;
                taps.omfx[e] = 1.0f - t.f;
                if (++k == ch && e + 1 < n) {
                    k = 0;
                    t = colTap(static_cast<int>(++j));
                }
            }
            // Neighbouring samples form one run between the clamped edges.
            ws.pixLo = 0;
            ws.pixHi = 0;
            if (wholePixels) {
                const int pixels = static_cast<int>(n / ch);
                int lo = 0;
                while (lo < pixels && taps.off1[lo * ch] != taps.off0[lo * ch] + ch) {
                    ++lo;
                }
                int hi = pixels;
                while (hi > lo && taps.off1[(hi - 1) * ch] != taps.off0[(hi - 1) * ch] + ch) {
                    --hi;
                }
                bool run = true;
                for (int p = lo; p < hi && run; ++p) {
                    run = taps.off1[p * ch] == taps.off0[p * ch] + ch;
                }
                if (run) {
                    ws.pixLo = lo;
                    ws.pixHi = hi;
                }
            }
            if (fgHeap) {
                int32_t lo = taps.off0[0], hi = taps.off0[0];
                for (int e = 0; e < n; ++e) {
                    lo = std::min(lo, std::min(taps.off0[e], taps.off1[e]));
                    hi = std::max(hi, std::max(taps.off0[e], taps.off1[e]));
                }
                fg.spanLo = lo;
                fg.spanLen = static_cast<int>(hi - lo + 1);
                for (int e = 0; e < n; ++e) {
                    fg.idx0[e] = static_cast<int32_t>(taps.off0[e] - lo);
                    fg.idx1[e] = static_cast<int32_t>(taps.off1[e] - lo);
                }
                fg.Plan(n);
            }
            if (laneHeap) {
                PlanDirect3(&lanes, ws, n);
            }
        }
        GatheredRow* r0 = &ws.rows[0];
        GatheredRow* r1 = &ws.rows[1];
        r0->row = -1;
        r1->row = -1;
        for (int i = 0; i < dstH; ++i) {
            const Tap t = rowTap(i);
            const bool fresh = r0->row != t.i0 && r0->row != t.i1 && r1->row != t.i0 && r1->row != t.i1;
            if (bytesMode && fresh && t.i0 != t.i1) {
                if (laneHeap) {
                    // The gathered rows keep what they hold.
                    BlendDirect3(DirectRow<SinkFn>::Of(sink, i, e0), src + static_cast<size_t>(t.i0) * srcRowBytes,
                                 src + static_cast<size_t>(t.i1) * srcRowBytes, ws, lanes, t.f, n);
                    continue;
                }
                GatherPair(r0, r1, src + static_cast<size_t>(t.i0) * srcRowBytes,
                           src + static_cast<size_t>(t.i1) * srcRowBytes, ws, n, channels);
                r0->row = t.i0;
                r1->row = t.i1;
            }
            if (r0->row != t.i0) {
                if (r1->row == t.i0) {
                    std::swap(r0, r1);
                } else {
                    if (fgHeap) {
                        GatherFromSpan(r0, src + static_cast<size_t>(t.i0) * srcRowBytes, fg, n);
                    } else {
                        Gather(r0, src + static_cast<size_t>(t.i0) * srcRowBytes, ws, n, channels, !bytesMode);
                    }
                    r0->row = t.i0;
                }
            }
            if (r1->row != t.i1) {
                if (fgHeap) {
                    GatherFromSpan(r1, src + static_cast<size_t>(t.i1) * srcRowBytes, fg, n);
                } else {
                    Gather(r1, src + static_cast<size_t>(t.i1) * srcRowBytes, ws, n, channels, !bytesMode);
                }
                r1->row = t.i1;
            }
            sink(i, e0, n, Blend{*r0, *r1, taps, t.f, bytesMode});
        }
    }
}

}  // namespace vimora::bilinear
