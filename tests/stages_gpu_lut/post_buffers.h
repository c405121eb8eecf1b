// The caller buffers of one table-application call, filled from a frame, its
// colours, tables and masks.
#pragma once

#include <memory>
#include <vector>

#include "camalloc.h"
#include "support/lut_gpu_support.h"
#include "model/blending_table.h"
#include "model/lut_geometry.h"
#include "stages/tables/postprocess_gpu.h"

namespace lut_test {

// Holds one buffer for each pointer argument of the call, so a test can run it, read the results
// and then ask SlacksIntact whether anything around the buffers was hit.
struct PostBuffers {
    // Buffer sizes are in bytes. Maps, tables and blend have fixed sizes at 4 bytes per entry, so
    // blend is 256 * 4 = 1024 bytes; rgb, yuv and the two weights take the size of the vectors
    // passed in.
    PostBuffers(const Frame& frame, const std::vector<uint8_t>& rgbIn, const LutSet& luts,
                const std::vector<uint8_t>& m, const std::vector<uint8_t>& s, const std::vector<float>& blendIn)
        : rgb(rgbIn.size()),
          mapF(vimora::kLutCoordMapInts * 4),
          mapB(vimora::kLutCoordMapInts * 4),
          mapSkin(vimora::kLutCoordMapInts * 4),
          lutF(vimora::kMergedLutFloats * 4),
          lutB(vimora::kMergedLutFloats * 4),
          lutSkin(vimora::kMergedLutFloats * 4),
          coordF(vimora::kLutCoordFloats * 4),
          coordB(vimora::kLutCoordFloats * 4),
          coordSkin(vimora::kLutCoordFloats * 4),
          weightM(m.size()),
          weightSkin(s.size()),
          yuv(frame.yuv.size()),
          blend(256 * 4) {
        rgb.CopyFrom(rgbIn);
        mapF.CopyFrom(luts.f.map);
        mapB.CopyFrom(luts.b.map);
        mapSkin.CopyFrom(luts.skin.map);
        lutF.CopyFrom(luts.f.merged);
        lutB.CopyFrom(luts.b.merged);
        lutSkin.CopyFrom(luts.skin.merged);
        coordF.CopyFrom(luts.f.coord);
        coordB.CopyFrom(luts.b.coord);
        coordSkin.CopyFrom(luts.skin.coord);
        weightM.CopyFrom(m);
        weightSkin.CopyFrom(s);
        yuv.CopyFrom(frame.yuv);
        blend.CopyFrom(blendIn);
    }

    // Size, stride and layout are read from the frame given here, but the pixels were copied in
    // the constructor. Pass the same frame, or one of equal geometry, or the call will not match
    // the buffer sizes.
    TRetCode Run(vimora::OpenCLHandle* handle, const Frame& frame, const Strengths& st,
                 const zla_algo_mem_allocator_t* allocator = camalloc::Allocator()) const {
        // The maps, tables, coordinates and strengths follow each other with equal types, so a
        // swapped pair still compiles; keep the order of each group in step with PostProcessGpu.
        return vimora::PostProcessGpu(handle, allocator, rgb.data(), mapF.as<int32_t>(), mapB.as<int32_t>(),
                                      mapSkin.as<int32_t>(), lutF.as<float>(), lutB.as<float>(), lutSkin.as<float>(),
                                      coordF.as<float>(), coordB.as<float>(), coordSkin.as<float>(), weightM.data(),
                                      weightSkin.data(), yuv.data(), frame.nv21 ? NV21 : NV12, st.bright, st.color,
                                      st.brightB, st.colorB, st.brightSkin, st.colorSkin, blend.as<float>(),
                                      frame.width, frame.height, frame.stride);
    }

    // The same call with the kernel form chosen.
    TRetCode RunForm(vimora::OpenCLHandle* handle, const Frame& frame, const Strengths& st,
                     vimora::PostProcessForm form) const {
        // Differs from Run in the trailing form argument and in always using the camalloc
        // allocator. A change to the argument list has to be made in both.
        return vimora::PostProcessGpu(handle, camalloc::Allocator(), rgb.data(), mapF.as<int32_t>(), mapB.as<int32_t>(),
                                      mapSkin.as<int32_t>(), lutF.as<float>(), lutB.as<float>(), lutSkin.as<float>(),
                                      coordF.as<float>(), coordB.as<float>(), coordSkin.as<float>(), weightM.data(),
                                      weightSkin.data(), yuv.data(), frame.nv21 ? NV21 : NV12, st.bright, st.color,
                                      st.brightB, st.colorB, st.brightSkin, st.colorSkin, blend.as<float>(),
                                      frame.width, frame.height, frame.stride, form);
    }

    // Looks only at the memory around the buffers, not at their contents. The list names all
    // fourteen members; a new buffer must be added to it, or an overrun there goes unnoticed.
    bool SlacksIntact() const {
        for (const CallerBuffer* b : {&rgb, &mapF, &mapB, &mapSkin, &lutF, &lutB, &lutSkin, &coordF, &coordB,
                                      &coordSkin, &weightM, &weightSkin, &yuv, &blend}) {
            if (!b->SurroundIntact()) {
                return false;
            }
        }
        return true;
    }

    // Members are initialised in this order, which the constructor's initialiser list follows.
    CallerBuffer rgb, mapF, mapB, mapSkin, lutF, lutB, lutSkin, coordF, coordB, coordSkin, weightM, weightSkin, yuv,
        blend;
};

// 256 floats, exactly what the blend buffer of PostBuffers holds.
inline std::vector<float> DayBlendTable() {
    std::vector<float> t(256, 0.0f);
    vimora::CalcBlendingTable(t.data(), 256, 70, 30);
    return t;
}

// Differs from the day table only in the third argument, 50 instead of 70.
inline std::vector<float> NightBlendTable() {
    std::vector<float> t(256, 0.0f);
    vimora::CalcBlendingTable(t.data(), 256, 50, 30);
    return t;
}

}  // namespace lut_test
