// Small helpers shared by the model suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace model_test {

// Deterministic uniform floats in [lo, hi).
inline std::vector<float> RandomFloats(size_t n, float lo, float hi, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) {
        x = dist(gen);
    }
    return v;
}

// Asserts that exactly one captured line carries msg as its message text at
// error priority.
inline void ExpectErrorLogged(const vimora_test::LogCapture& log, const std::string& msg) {
    int found = 0;
    for (const auto& l : log.Lines()) {
        if (vimora_test::MessageOf(l.text) == msg) {
            EXPECT_EQ(l.priority, 6) << l.text;
            ++found;
        }
    }
    EXPECT_EQ(found, 1) << "message: " << msg;
}

}  // namespace model_test
