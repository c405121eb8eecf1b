// Buffers of one network run and paths of the test models.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camalloc.h"
#include "model/net_handle.h"
#include "support/test_support.h"
#include "zlnnadapter/nn_adapter_host.h"

namespace model_test {

// The probe models are written into the build tree at build time.
inline std::string ProbePath(const std::string& name) { return std::string(VIMORA_MODEL_PROBES_DIR) + "/" + name; }

inline std::string DayModel() { return vimora_test::DataDir() + "/Vimora.bin"; }
inline std::string NightModel() { return vimora_test::DataDir() + "/night/Vimora.bin"; }
// The constructed (designed, untrained) models, whichever bundle the build ships.
inline std::string ConstructedDayModel() { return std::string(VIMORA_CONSTRUCTED_DATA_DIR) + "/Vimora.bin"; }
inline std::string ConstructedNightModel() { return std::string(VIMORA_CONSTRUCTED_DATA_DIR) + "/night/Vimora.bin"; }

struct NetRun {
    std::vector<uint16_t> image = std::vector<uint16_t>(vimora::kNetImageElements, 0);
    std::vector<float> face = std::vector<float>(vimora::kNetHistBins, 0.0f);
    std::vector<float> back = std::vector<float>(vimora::kNetHistBins, 0.0f);
    std::vector<float> tf = std::vector<float>(5, -999.0f), tb = tf, tskin = tf;
    std::vector<float> vf = std::vector<float>(96, -999.0f), vb = vf, vskin = vf;
    int32_t out0E = 12345;
    float out0S = -1.0f;

    int Run(vimora::ALGO_IPU_HANDLE* handle) {
        return vimora::ProcessNetHandle(handle, camalloc::Allocator(), tf.data(), tb.data(), tskin.data(), vf.data(),
                                        vb.data(), vskin.data(), image.data(), face.data(), back.data(), &out0E,
                                        &out0S);
    }
    // Pixel-interleaved code of channel c at (y, x).
    uint16_t& At(int y, int x, int c) { return image[(static_cast<size_t>(y) * 448 + x) * 5 + c]; }
};

// Nothing of the adapter is left alive.
inline void ExpectAdapterEmpty(const char* when) {
    const auto s = nnhost::GetStats();
    EXPECT_EQ(s.liveManagers, 0u) << when;
    EXPECT_EQ(s.liveTensors, 0u) << when;
    EXPECT_EQ(s.loadedModels, 0u) << when;
}

}  // namespace model_test
