/*
 * Makes the inputs and the reference for tests of the LUT stage. Photos, masks, synthetic images
 * and LUT sets go in, CpuPostProcess works out the expected frame on the CPU, and CompareFrames
 * measures another frame against it. Images are packed RGB; a frame is a luma plane followed by
 * interleaved chroma, both with the same stride. One chroma pair covers two by two pixels, so
 * ToFrame, CpuPostProcess and CompareFrames all cut the picture to its even part and must agree on
 * where that ends.
 */
#include "support/lut_gpu_support.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>

#include "camalloc.h"
#include "gpu/gpu_bringup.h"
#include "support/gpu_test_support.h"
#include "model/adaptive_intervals.h"
#include "model/byte_to_float.h"
#include "model/float_to_byte.h"
#include "model/lut_geometry.h"
#include "model/lut_merge.h"
#include "model/output_blend_cpu.h"
#include "model/trilinear_cpu.h"
#include "stages/colour/yuv_rgb_convert_cpu.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "vimora_cl_layer.h"

namespace lut_test {

using namespace vimora;

RgbImage LoadPhoto(const std::string& path) {
    // IMREAD_COLOR yields three 8-bit channels in BGR order, for grey files too. A file that
    // cannot be read comes back as an empty Mat, not as an exception.
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    RgbImage img;
    img.width = rgb.cols;
    img.height = rgb.rows;
    // total() counts pixels, hence the factor of 3. One flat copy is enough because cvtColor
    // allocates rgb itself, without gaps between the rows.
    img.rgb.assign(rgb.data, rgb.data + rgb.total() * 3);
    return img;
}

RgbImage Astronaut() { return LoadPhoto(vimora_test::SourceDir() + "/samples/astronaut.png"); }

RgbImage Resized(const RgbImage& img, int width, int height) {
    // This Mat only borrows the image's memory. Its constructor wants a non-const pointer, and
    // resize does no more than read from it.
    cv::Mat src(img.height, img.width, CV_8UC3, const_cast<uint8_t*>(img.rgb.data()));
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.assign(dst.data, dst.data + dst.total() * 3);
    return out;
}

namespace {

std::vector<uint8_t> LoadMask(const std::string& path) {
    cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (m.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>(m.data, m.data + m.total());
}

std::vector<uint8_t> ResizedMask(const std::vector<uint8_t>& mask, int w, int h, int width, int height) {
    cv::Mat src(h, w, CV_8UC1, const_cast<uint8_t*>(mask.data()));
    cv::Mat dst;
    // Linear interpolation stays between the neighbouring values, so mask edges get no overshoot
    // such as cubic interpolation can produce.
    cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return std::vector<uint8_t>(dst.data, dst.data + dst.total());
}

}  // namespace

Portrait LoadPortrait() {
    const std::string dir = vimora_test::SourceDir() + "/samples/";
    Portrait p;
    p.photo = LoadPhoto(dir + "portrait.jpg");
    p.mask = LoadMask(dir + "portrait.mask.png");
    p.skin = LoadMask(dir + "portrait.skin.png");
    return p;
}

Portrait Resized(const Portrait& p, int width, int height) {
    Portrait out;
    out.photo = Resized(p.photo, width, height);
    // Masks carry no size of their own and are read with the photo's, so a portrait's mask and
    // skin must have exactly the photo's dimensions.
    out.mask = ResizedMask(p.mask, p.photo.width, p.photo.height, width, height);
    out.skin = ResizedMask(p.skin, p.photo.width, p.photo.height, width, height);
    return out;
}

std::vector<uint8_t> Blurred(const std::vector<uint8_t>& mask, int width, int height, int box) {
    cv::Mat src(height, width, CV_8UC1, const_cast<uint8_t*>(mask.data()));
    cv::Mat dst;
    // By default cv::blur mirrors the pixels at the border, so a mask that reaches the edge does
    // not fade there.
    cv::blur(src, dst, cv::Size(box, box));
    return std::vector<uint8_t>(dst.data, dst.data + dst.total());
}

namespace {

RgbImage Blank(int width, int height) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    return img;
}

}  // namespace

RgbImage Saturated(int width, int height) {
    RgbImage img = Blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Cuts each row into eight bands, one for each corner of the RGB cube, and moves them
            // on by one every three rows. At width 16, x = 5 and y = 6 give 2 + 2 = 4, which is
            // pure blue. Three rows do not line up with the two-row chroma blocks, so some blocks
            // mix two colours.
            const int corner = ((x * 8) / std::max(width, 1) + y / 3) % 8;
            uint8_t* p = &img.rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = (corner & 1) ? 255 : 0;
            p[1] = (corner & 2) ? 255 : 0;
            p[2] = (corner & 4) ? 255 : 0;
        }
    }
    return img;
}

RgbImage FlatGrey(int width, int height, uint8_t level) {
    RgbImage img = Blank(width, height);
    std::fill(img.rgb.begin(), img.rgb.end(), level);
    return img;
}

RgbImage Gradient(int width, int height) {
    RgbImage img = Blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &img.rgb[(static_cast<size_t>(y) * width + x) * 3];
            const int v = (x + y * width) % 256;  // every level, in every channel
            p[0] = static_cast<uint8_t>(v);
            // The shift of 85 keeps green from simply following red. For v = 200 in row 2, green
            // is (200 + 170) % 256 = 114 and blue is 55.
            p[1] = static_cast<uint8_t>((v + 85 * (y % 3)) % 256);
            p[2] = static_cast<uint8_t>(255 - v);
        }
    }
    return img;
}

RgbImage RandomRgb(int width, int height, uint32_t seed) {
    RgbImage img = Blank(width, height);
    // A seed repeats its image with the same standard library; the standard fixes the output of
    // mt19937 but not that of the distribution, so another library may give other pixels.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    for (auto& b : img.rgb) {
        b = static_cast<uint8_t>(d(rng));
    }
    return img;
}

// Builds the frame in layers: padding everywhere, a luma pattern over the full picture, then the
// converted even part on top. The pattern therefore survives only in the last odd row and column,
// and the padding stays recognisable for later comparison.
Frame ToFrame(const RgbImage& img, int stride, bool nv21) {
    Frame f;
    f.width = img.width;
    f.height = img.height;
    f.stride = stride;
    f.nv21 = nv21;
    f.yuv.assign(static_cast<size_t>(stride) * (img.height + img.height / 2), kPadByte);
    // The last odd row or column has no block: give its luma a value of its own.
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            f.yuv[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
        }
    }
    const auto conv = nv21 ? RGBToNV21AddStride : RGBToNV12AddStride;
    // The CPU conversion writes whole blocks of the even part; its rows are
    // width * 3 bytes, so hand it an even-width copy for odd widths.
    const int we = img.width & ~1;
    const int he = img.height & ~1;
    std::vector<uint8_t> even(static_cast<size_t>(we) * he * 3);
    for (int y = 0; y < he; ++y) {
        std::memcpy(&even[static_cast<size_t>(y) * we * 3], &img.rgb[static_cast<size_t>(y) * img.width * 3],
                    static_cast<size_t>(we) * 3);
    }
    // Converting into a scratch frame keeps the converter away from f. Only the first we bytes of
    // each row are taken over, so whatever it does to the padding never reaches the result.
    std::vector<uint8_t> tmp(static_cast<size_t>(stride) * (he + he / 2), kPadByte);
    conv(tmp.data(), even.data(), static_cast<uint16_t>(we), static_cast<uint16_t>(he), static_cast<uint16_t>(stride),
         0);
    for (int y = 0; y < he; ++y) {
        std::memcpy(&f.yuv[static_cast<size_t>(y) * stride], &tmp[static_cast<size_t>(y) * stride],
                    static_cast<size_t>(we));
    }
    // The two frames hold their chroma at different rows when the height is odd. For height 5, tmp
    // has it in rows 4 and 5 and f in rows 5 and 6, so one copy of the whole block would not do.
    for (int y = 0; y < he / 2; ++y) {
        std::memcpy(&f.yuv[static_cast<size_t>(img.height + y) * stride], &tmp[static_cast<size_t>(he + y) * stride],
                    static_cast<size_t>(we));
    }
    return f;
}

// Passes odd sizes to the converter as they are, unlike ToFrame; a pixel that it does not write
// stays black.
std::vector<uint8_t> FrameToRgb(const Frame& f) {
    std::vector<uint8_t> rgb(static_cast<size_t>(f.width) * f.height * 3, 0);
    const auto conv = f.nv21 ? NV21ToRGBRemoveStride : NV12ToRGBRemoveStride;
    conv(rgb.data(), f.yuv.data(), f.width, f.height, f.stride, 0);
    return rgb;
}

void SoftMasks(int width, int height, std::vector<uint8_t>* portrait, std::vector<uint8_t>* skin) {
    portrait->assign(static_cast<size_t>(width) * height, 0);
    skin->assign(static_cast<size_t>(width) * height, 0);
    const float cx = width * 0.5f;
    const float cy = height * 0.55f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float dx = (x - cx) / (0.35f * width);
            const float dy = (y - cy) / (0.45f * height);
            const float d = std::sqrt(dx * dx + dy * dy);
            // The portrait is full up to d = 0.9 and gone from d = 1.15, with a linear ramp
            // between: d = 1.025 gives 0.5 and, cut to a byte, 127. The ramp gives the blend
            // partial weights to work on, not just 0 and 255.
            const float p = std::clamp((1.15f - d) * 4.0f, 0.0f, 1.0f);
            // The skin ellipse is smaller and centred at 0.65 of the width and 0.44 of the height,
            // so the two masks overlap without having the same shape.
            const float sx = (x - cx * 1.3f) / (0.22f * width);
            const float sy = (y - cy * 0.8f) / (0.2f * height);
            const float s = std::clamp((1.1f - std::sqrt(sx * sx + sy * sy)) * 3.0f, 0.0f, 1.0f);
            (*portrait)[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(p * 255.0f);
            (*skin)[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(s * 255.0f);
        }
    }
}

std::vector<float> RegionLut::channelMajor() const {
    std::vector<float> out(static_cast<size_t>(kLutChannels) * kLutVertices);
    for (int v = 0; v < kLutVertices; ++v) {
        for (int k = 0; k < kLutChannels; ++k) {
            // A vertex takes 24 floats in merged, and channel k is read from the first of its
            // group of eight. Vertex 2, channel 1 comes from index 2 * 24 + 8 = 56 and lands at
            // kLutVertices + 2.
            out[static_cast<size_t>(k) * kLutVertices + v] = merged[static_cast<size_t>(v) * 24 + 8 * k];
        }
    }
    return out;
}

namespace {

std::vector<float> ReadBasis(const std::string& path) {
    const std::string bytes = vimora_test::Slurp(path);
    // The size must be checked before the copy, because memcpy takes its length from the file and
    // the vector has a fixed size.
    if (bytes.size() != kBasisFileBytes) {
        throw std::runtime_error("bad basis file " + path);
    }
    std::vector<float> v(kBasisFileFloats);
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

void Positions(RegionLut* r, const std::vector<float>& logits) {
    r->coord.assign(kLutCoordFloats, 0.0f);
    IntervalsPostProc(logits.data(), r->coord.data());
}

}  // namespace

// Follows the order the data needs: size the merged tables, merge, work out the coordinates, then
// build the maps from them. Three regions come out of two basis files, and the skin table is
// produced by the same merge call as the other two.
LutSet BundleLuts(bool night, const float (&wF)[5], const float (&wB)[5], const float (&wSkin)[5],
                  const std::vector<float>& logitsF, const std::vector<float>& logitsB,
                  const std::vector<float>& logitsSkin) {
    const std::string dir = vimora_test::DataDir() + (night ? "/night" : "");
    const std::vector<float> lutsF = ReadBasis(dir + "/lutf.raw");
    const std::vector<float> lutsB = ReadBasis(dir + "/lutb.raw");
    LutSet s;
    // MegerLuts gets bare pointers and cannot grow a vector, so the tables need their full size
    // beforehand; the same goes for the maps below.
    for (RegionLut* r : {&s.f, &s.b, &s.skin}) {
        r->merged.assign(kMergedLutFloats, 0.0f);
    }
    MegerLuts(lutsF.data(), wF, wSkin, s.f.merged.data(), s.skin.merged.data(), lutsB.data(), wB, s.b.merged.data());
    Positions(&s.f, logitsF);
    Positions(&s.b, logitsB);
    Positions(&s.skin, logitsSkin);
    for (RegionLut* r : {&s.f, &s.b, &s.skin}) {
        r->map.assign(kLutCoordMapInts, 0);
    }
    BuildLutCoordMaps(s.f.coord.data(), s.b.coord.data(), s.skin.coord.data(), s.f.map.data(), s.b.map.data(),
                      s.skin.map.data());
    return s;
}

LutSet RandomLuts(uint32_t seed) {
    std::mt19937 rng(seed);
    // The weights reach below 0 and above 1 on purpose of range: merged values are not confined to
    // what a plain average of the basis tables would give.
    std::uniform_real_distribution<float> w(-0.3f, 1.2f);
    std::uniform_real_distribution<float> l(-1.5f, 1.5f);
    float wF[5], wB[5], wSkin[5];
    // The draws share one generator, so changing their order or number changes the tables behind
    // every seed.
    for (int k = 0; k < 5; ++k) {
        wF[k] = w(rng);
        wB[k] = w(rng);
        wSkin[k] = w(rng);
    }
    std::vector<float> logits[3];
    for (auto& v : logits) {
        v.resize(kNetLogits);
        for (auto& x : v) {
            x = l(rng);
        }
    }
    // Odd seeds load the night bundle and even ones the day bundle; a test needs seeds of both
    // kinds to cover both.
    return BundleLuts(seed % 2 == 1, wF, wB, wSkin, logits[0], logits[1], logits[2]);
}

// No table is computed as an identity here. The weights single out the first basis entry of the
// day bundle, with all logits equal, so the result is only as neutral as that entry.
LutSet IdentityLuts() {
    const float id[5] = {1, 0, 0, 0, 0};
    const std::vector<float> flat(kNetLogits, 0.0f);
    return BundleLuts(false, id, id, id, flat, flat, flat);
}

std::vector<uint8_t> CpuPostProcess(const Frame& in, const std::vector<uint8_t>& rgb, const LutSet& luts,
                                    const std::vector<uint8_t>& weightM, const std::vector<uint8_t>& weightSkin,
                                    const Strengths& st, const std::vector<float>& blendTable) {
    const int w = in.width;
    const int we = w & ~1;
    const int he = in.height & ~1;
    const size_t pe = static_cast<size_t>(we) * he;
    // The even part of the image and the masks, packed.
    std::vector<uint8_t> rgbE(pe * 3), mE(pe), sE(pe);
    // Source rows are w pixels apart and packed rows we. For a 7 x 5 image, RGB rows starting at
    // bytes 0, 21 and 42 move to 0, 18 and 36, and the fifth row is dropped.
    for (int y = 0; y < he; ++y) {
        std::memcpy(&rgbE[static_cast<size_t>(y) * we * 3], &rgb[static_cast<size_t>(y) * w * 3],
                    static_cast<size_t>(we) * 3);
        std::memcpy(&mE[static_cast<size_t>(y) * we], &weightM[static_cast<size_t>(y) * w], we);
        std::memcpy(&sE[static_cast<size_t>(y) * we], &weightSkin[static_cast<size_t>(y) * w], we);
    }
    std::vector<float> x(pe * 3);
    UsChar2FloatMaxMin(x.data(), rgbE.data(), static_cast<int>(pe * 3));
    std::vector<float> f(pe * 3), b(pe * 3), k(pe * 3), mixed(pe * 3);
    // All three regions look up the same input x, each with its own table and coordinates. The
    // vector from channelMajor() is a temporary that lives until the call ends, so its pointer
    // must not be kept beyond it.
    AdaintTriLinearForwardCpu(x.data(), luts.f.channelMajor().data(), luts.f.coord.data(), we, he, kLutDim, 3,
                              f.data());
    AdaintTriLinearForwardCpu(x.data(), luts.b.channelMajor().data(), luts.b.coord.data(), we, he, kLutDim, 3,
                              b.data());
    AdaintTriLinearForwardCpu(x.data(), luts.skin.channelMajor().data(), luts.skin.coord.data(), we, he, kLutDim, 3,
                              k.data());
    // The regions are mixed while still float, and only the mix is turned into bytes, so rounding
    // to bytes happens once and not once per region.
    MergeFBSkin(f.data(), b.data(), k.data(), mE.data(), sE.data(), mixed.data(), we, he);
    std::vector<uint8_t> rgb8(pe * 3);
    UnitFloatToByte(rgb8.data(), mixed.data(), static_cast<int>(pe * 3));

    const size_t s = static_cast<size_t>(in.stride);
    std::vector<uint8_t> enhanced(s * (he + he / 2), 0);
    const auto conv = in.nv21 ? RGBToNV21AddStride : RGBToNV12AddStride;
    conv(enhanced.data(), rgb8.data(), static_cast<uint16_t>(we), static_cast<uint16_t>(he),
         static_cast<uint16_t>(in.stride), 0);
    // The photo's even part in the same layout (its chroma right after he rows).
    std::vector<uint8_t> photo(s * (he + he / 2));
    std::memcpy(photo.data(), in.yuv.data(), s * he);
    // In the input the chroma starts after all in.height rows, while enhanced has it after he
    // rows. Both frames must have one layout before YUVPostProcess gets them with a single height.
    std::memcpy(photo.data() + s * he, in.yuv.data() + s * in.height, s * (he / 2));
    YUVPostProcess(photo.data(), enhanced.data(), we, he, in.stride, mE.data(), sE.data(), st.bright, st.color,
                   st.brightB, st.colorB, st.brightSkin, st.colorSkin, blendTable.data());
    // Starting from a copy of the input keeps the padding and the odd row and column as they were.
    // The loops put back only we bytes per row, at the chroma position of the full height.
    std::vector<uint8_t> out = in.yuv;
    for (int y = 0; y < he; ++y) {
        std::memcpy(&out[y * s], &photo[y * s], we);
    }
    for (int y = 0; y < he / 2; ++y) {
        std::memcpy(&out[(in.height + y) * s], &photo[(he + y) * s], we);
    }
    return out;
}

FrameDiff CompareFrames(const Frame& shape, const std::vector<uint8_t>& expected, const uint8_t* actual) {
    FrameDiff d;
    const int we = shape.width & ~1;
    const int he = shape.height & ~1;
    const size_t s = static_cast<size_t>(shape.stride);
    auto add = [](PlaneDiff& p, int a, int b, long at) {
        ++p.bytes;
        const int diff = std::abs(a - b);
        if (diff > 0) {
            ++p.differing;
        }
        // A difference of 1 counts as differing but not as over1. firstAt keeps the first larger
        // one, as an offset into the whole frame and not into the plane; a negative value means
        // none was found yet.
        if (diff > 1) {
            ++p.over1;
            if (p.firstAt < 0) {
                p.firstAt = at;
            }
        }
        p.maxDiff = std::max(p.maxDiff, diff);
    };
    // The expected frame sets the length, so actual must point to at least that many bytes.
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t row = i / s;
        const int col = static_cast<int>(i % s);
        // For width 7, height 5 and stride 8, byte 30 is row 3, column 6, and falls outside the
        // even luma; byte 41 is row 5, column 1, and is chroma.
        const bool inLuma = row < static_cast<size_t>(he) && col < we;
        const bool inChroma =
            row >= static_cast<size_t>(shape.height) && row < static_cast<size_t>(shape.height + he / 2) && col < we;
        if (inLuma) {
            add(d.luma, expected[i], actual[i], static_cast<long>(i));
        } else if (inChroma) {
            add(d.chroma, expected[i], actual[i], static_cast<long>(i));
        } else if (expected[i] != actual[i]) {
            // Bytes outside the even part get no tolerance: a difference of 1 already counts,
            // since processing should leave them untouched.
            ++d.outsideChanged;
        }
    }
    return d;
}

void WritePng(const std::string& path, const RgbImage& img) {
    // imwrite takes colour data as BGR, so the channels are swapped into a second Mat and img
    // itself stays as it is.
    cv::Mat rgb(img.height, img.width, CV_8UC3, const_cast<uint8_t*>(img.rgb.data()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(path, bgr);
}

}  // namespace lut_test
