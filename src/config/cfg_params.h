// The tuning values of one scene, read from the tuning file.
#pragma once

#include <cstddef>

namespace vimora {

#pragma pack(push, 1)
struct CfgParams {
    bool isLowLight;             // the night set was read
    float maxFaceNum;            // largest number of faces for which the enhancement runs
    float minFaceSize;           // one valid face must be larger than this
    float ratioBright;           // brightness strength, portrait
    float ratioColor;            // colour strength, portrait
    float ratioBrightB;          // brightness strength, background
    float ratioColorB;           // colour strength, background
    float ratioBrightSkin;       // brightness strength, skin
    float ratioColorSkin;        // colour strength, skin
    float isOpenDR;              // dynamic-range attenuation on when exactly 1.0
    float drLowTh;               // lower dynamic-range threshold
    float drHighTh;              // upper dynamic-range threshold
    float drMinW;                // smallest attenuation weight
    float drWeightL;             // attenuate brightness strengths when exactly 1.0
    float drWeightC;             // attenuate colour strengths when exactly 1.0
    float isOpenAddFaceToNetIn;  // add the face to the network input
};
#pragma pack(pop)

static_assert(sizeof(CfgParams) == 61, "CfgParams is one flag and fifteen floats, packed");
static_assert(offsetof(CfgParams, maxFaceNum) == 1, "floats follow the flag without padding");
static_assert(offsetof(CfgParams, isOpenAddFaceToNetIn) == 57, "fifteenth float at byte 57");

}  // namespace vimora
