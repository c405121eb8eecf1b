// The keys of the tuning file: the one list the reader, the desk's value
// check, the tuning tools and the tests read.
#pragma once

#include <cstddef>

#include "config/cfg_params.h"

namespace vimora {

// The lux index at or above which the night set is read.
constexpr const char* kLuxThresholdKey = "dayLuxIdxTh";

struct TuningKey {
    const char* day;
    const char* night;  // the day name and "Night"
    size_t offset;      // of the float in CfgParams (packed: written with memcpy)
};

// The order in which the keys are read; the first missing key stops the read.
constexpr TuningKey kTuningKeys[] = {
    {"weightL", "weightLNight", offsetof(CfgParams, ratioBright)},
    {"weightC", "weightCNight", offsetof(CfgParams, ratioColor)},
    {"weightLB", "weightLBNight", offsetof(CfgParams, ratioBrightB)},
    {"weightCB", "weightCBNight", offsetof(CfgParams, ratioColorB)},
    {"weightLSkin", "weightLSkinNight", offsetof(CfgParams, ratioBrightSkin)},
    {"weightCSkin", "weightCSkinNight", offsetof(CfgParams, ratioColorSkin)},
    {"maxFaceNum", "maxFaceNumNight", offsetof(CfgParams, maxFaceNum)},
    {"minFaceSize", "minFaceSizeNight", offsetof(CfgParams, minFaceSize)},
    {"isOpenDR", "isOpenDRNight", offsetof(CfgParams, isOpenDR)},
    {"drLowTh", "drLowThNight", offsetof(CfgParams, drLowTh)},
    {"drHighTh", "drHighThNight", offsetof(CfgParams, drHighTh)},
    {"drMinW", "drMinWNight", offsetof(CfgParams, drMinW)},
    {"drWeightL", "drWeightLNight", offsetof(CfgParams, drWeightL)},
    {"drWeightC", "drWeightCNight", offsetof(CfgParams, drWeightC)},
    {"addFaceToNetIn", "addFaceToNetInNight", offsetof(CfgParams, isOpenAddFaceToNetIn)},
};

}  // namespace vimora
