/*
 * Turns a capture's two settings, scene and strength, into what the library is given: a lux index
 * and a data folder. For the lux index, ChooseLux takes a given number, a day or night constant
 * held to its side of the threshold, or in auto an EV100 from EXIF or from mean brightness, which
 * LuxIndexFromEv converts. For strength, ScaledDataFolder reads the tuning text, has
 * ScaledTuningText rewrite its weights, and builds a temporary folder of links around the result,
 * which lives as long as the object. The tag search in FindValue serves both reading and
 * rewriting, so both see the same occurrence of a key.
 */
#include "capture_controls.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace enhance {
namespace {

namespace fs = std::filesystem;

// The six region strengths, day names (the night ones add "Night").
const char* const kStrengthKeys[] = {"weightL", "weightC", "weightLB", "weightCB", "weightLSkin", "weightCSkin"};

// Where the library takes tag's value from: after the first "<tag>", up to
// the first "</tag>" after it.
bool FindValue(const std::string& text, const std::string& tag, size_t* begin, size_t* end) {
    // The brackets are part of the search, so looking for weightL does not stop at <weightLB>. On
    // success, begin and end enclose the text between the tags, which may be empty; when the close
    // tag is missing, begin has already been changed.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t at = text.find(open);
    if (at == std::string::npos) return false;
    *begin = at + open.size();
    *end = text.find(close, *begin);
    return *end != std::string::npos;
}

// An unreadable file gives the same empty string as an empty one, so callers treat both as having
// no tuning text.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shortest decimal text that reads back as the single-precision value.
std::string FloatText(float v) {
    char buf[32];
    // Nine significant digits are enough to restore a float, so the loop ends with a faithful text
    // at the latest there. 0.75 fails with one digit ("0.8") and stops at two; 10 stops at one
    // digit and is written "1e+01".
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

// The meter's reading of a well-lit indoor scene, where a photo at
// mid-grey is taken to have been exposed.
constexpr double kMidGreyEv = 7.0;

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

// Needs an exposure for which Usable() holds, since it divides by the time and takes logarithms.
// At f/2, 1/50 s and ISO 400 it gives log2(200) - log2(4) = 7.64 - 2 = 5.64, which LuxIndexFromEv
// turns into 381.
double SceneEv100(const Exposure& e) { return std::log2(e.fNumber * e.fNumber / e.seconds) - std::log2(e.iso / 100.0); }

int LuxIndexFromEv(double ev100) {
    const double lux = 550.0 - 30.0 * ev100;
    return static_cast<int>(std::lround(std::clamp(lux, 0.0, 1000.0)));
}

double BrightnessEv(const uint8_t* rgb, int width, int height) {
    // The table is built once, on the first call, so that the power function runs 256 times and
    // not for each sample.
    static const std::array<double, 256> kLinear = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = SrgbToLinear(i / 255.0);
        return t;
    }();
    // Every fourth row and column: the mean does not need every pixel.
    double sum = 0;
    long long n = 0;
    for (int y = 0; y < height; y += 4) {
        const uint8_t* row = rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        // The count n advances with x, so it holds the samples really taken: a row 10 pixels wide
        // gives three, at x = 0, 4 and 8.
        for (int x = 0; x < width; x += 4, ++n) {
            const uint8_t* p = row + static_cast<size_t>(x) * 3;
            sum += 0.2126 * kLinear[p[0]] + 0.7152 * kLinear[p[1]] + 0.0722 * kLinear[p[2]];
        }
    }
    // An image without pixels counts as black. The floor of 1e-4 keeps the logarithm finite: a
    // black photo gives 7 - 10.8 = -3.8, which is lux index 664, and a white one gives 9.5, which
    // is 266.
    const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
    return kMidGreyEv + std::log2(std::max(mean, 1e-4) / 0.18);
}

std::optional<Exposure> ExposureFromExif(const std::string& exifBlock) {
    if (exifBlock.empty()) return std::nullopt;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);  // a damaged block is no message of ours
    });
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(exifBlock.data()),
                                  static_cast<uint32_t>(exifBlock.size()));
        // Missing, empty, negative and non-finite values become 0, so the single Usable() test
        // below rejects a block in which one of the three fields cannot be used.
        auto number = [&](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it == exif.end() || it->count() == 0) return 0.0;
            const double v = static_cast<double>(it->toFloat(0));
            return std::isfinite(v) && v > 0 ? v : 0.0;
        };
        Exposure e;
        e.seconds = number("Exif.Photo.ExposureTime");
        e.fNumber = number("Exif.Photo.FNumber");
        e.iso = number("Exif.Photo.ISOSpeedRatings");
        if (!e.Usable()) return std::nullopt;
        return e;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Scene> SceneFromName(const std::string& name) {
    if (name == "day") return Scene::kDay;
    if (name == "night") return Scene::kNight;
    if (name == "auto") return Scene::kAuto;
    return std::nullopt;
}

LuxChoice ChooseLux(int lux, Scene scene, std::optional<float> threshold, const std::optional<Exposure>& exposure,
                    const uint8_t* rgb, int width, int height) {
    LuxChoice c;
    // A given lux index wins over the scene and is passed on unclamped. ev100 stays unset here and
    // for day and night; auto is the one case that measures it.
    if (lux != kLuxFromScene) {
        c.lux = lux;
        c.from = "--lux";
        return c;
    }
    // Day and night stay on their side of the tuning's threshold.
    const int th = threshold ? static_cast<int>(std::ceil(*threshold)) : 380;
    switch (scene) {
        case Scene::kDay:
            c.lux = std::min(kDayLux, th - 1);
            c.from = "day";
            return c;
        case Scene::kNight:
            c.lux = std::max(kNightLux, th);
            c.from = "night";
            return c;
        case Scene::kAuto:
            break;
    }
    char text[64];
    // The pixels are read only when the exposure is absent or unusable. The threshold plays no
    // part in auto, so the result may fall on either side of it.
    if (exposure && exposure->Usable()) {
        c.ev100 = SceneEv100(*exposure);
        std::snprintf(text, sizeof text, "exif EV100 %.1f", *c.ev100);
    } else {
        c.ev100 = BrightnessEv(rgb, width, height);
        std::snprintf(text, sizeof text, "brightness EV100 %.1f", *c.ev100);
    }
    c.lux = LuxIndexFromEv(*c.ev100);
    c.from = text;
    return c;
}

std::optional<float> TuningNumber(const std::string& dataDir, const std::string& key) {
    const std::string text = ReadText(fs::path(dataDir) / "VimoraCfg.xml");
    size_t b = 0, e = 0;
    // A missing file arrives here as empty text and ends as nullopt, like a missing key.
    if (!FindValue(text, key, &b, &e)) return std::nullopt;
    const std::string v = text.substr(b, e - b);
    char* end = nullptr;
    const float f = std::strtof(v.c_str(), &end);
    // An end pointer that has not moved means no number was read. Text after a number is ignored,
    // so "380 x" reads as 380.
    if (end == v.c_str() || !std::isfinite(f)) return std::nullopt;
    return f;
}

std::string ScaledTuningText(const std::string& text, double strength) {
    std::string out = text;
    for (const char* day : kStrengthKeys) {
        // Each key is searched afresh in the already changed text, because a replacement of
        // another length moves the offsets behind it. A weight of 0.5 at strength 1.5 becomes
        // "0.75".
        for (const std::string& key : {std::string(day), std::string(day) + "Night"}) {
            size_t b = 0, e = 0;
            if (!FindValue(out, key, &b, &e)) throw std::runtime_error("the tuning file has no <" + key + ">");
            // The decimal value scaled, then narrowed as the library narrows it.
            const double v = std::strtod(out.substr(b, e - b).c_str(), nullptr);
            out.replace(b, e - b, FloatText(static_cast<float>(v * strength)));
        }
    }
    return out;
}

// The tuning text is read and scaled before the folder is created, so a missing file or key throws
// with nothing on disk to remove.
ScaledDataFolder::ScaledDataFolder(const std::string& dataDir, double strength) {
    const fs::path source = fs::absolute(dataDir);
    const std::string text = ReadText(source / "VimoraCfg.xml");
    if (text.empty()) throw std::runtime_error(dataDir + "/VimoraCfg.xml: cannot read the tuning file");
    const std::string scaled = ScaledTuningText(text, strength);
    std::string pattern = (fs::temp_directory_path() / "vimora-strength-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so pattern holds the real
    // folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a data folder for the strength");
    path_ = pattern;
    try {
        for (const fs::directory_entry& e : fs::directory_iterator(source)) {
            const std::string name = e.path().filename().string();
            // The enciphered copy is not the file the plain-text switch reads.
            if (name == "VimoraCfg.xml" || name == "VimoraCfg.xml.enc") continue;
            // The canonical target is an absolute path, so the link works from the temporary
            // folder and does not depend on the working directory.
            fs::create_symlink(fs::canonical(e.path()), fs::path(path_) / name);
        }
        // The loop must not have linked this name: opening such a link for writing would overwrite
        // the tuning file of the source folder.
        std::ofstream cfg(fs::path(path_) / "VimoraCfg.xml", std::ios::binary);
        cfg << scaled;
        if (!cfg.flush()) throw std::runtime_error(path_ + ": cannot write the scaled tuning file");
    } catch (const fs::filesystem_error& e) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw std::runtime_error(std::string("cannot make a data folder for the strength: ") + e.what());
    } catch (...) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw;
    }
}

ScaledDataFolder::~ScaledDataFolder() {
    std::error_code ec;
    // remove_all deletes the links themselves and does not follow them, so the source folder's
    // files stay.
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace enhance
