// The photographer's two controls of a capture. Strength scales the tuning
// file's six region strengths together (the library reads them from the
// data folder, so a capture at another strength gets a data folder of its
// own with a scaled tuning file). The scene picks the lux index handed to the
// library: day, night, or chosen as a camera would, from the photo's
// exposure (EXIF) or, without one, from its brightness.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace enhance {

constexpr double kMinStrength = 0.0, kMaxStrength = 2.0;
// The lux index of a day capture (well below every shipped threshold) and
// the least lux index of a night one.
constexpr int kDayLux = 200;
constexpr int kNightLux = 400;
// RunSettings::lux when the scene chooses it.
constexpr int kLuxFromScene = -1;

// The exposure a camera recorded (EXIF ExposureTime in seconds, FNumber,
// ISOSpeedRatings); a field the photo lacks is 0.
struct Exposure {
    double seconds = 0, fNumber = 0, iso = 0;
    bool Usable() const { return seconds > 0 && fNumber > 0 && iso > 0; }
};

// The scene's exposure value at ISO 100: EV100 = log2(N^2 / t) - log2(ISO / 100).
// Bright sun is about 15, an office 7 to 8, a living room at night 4 to 5.
double SceneEv100(const Exposure& e);

// The lux index of a scene of this EV100, as phone exposure control counts
// it (higher is darker): 550 - 30 * EV100, so EV100 5.5 (dim indoor light)
// meets the shipped day/night threshold of 380, EV100 12 gives 190 and EV100
// 3 gives 460. Clamped to 0...1000.
int LuxIndexFromEv(double ev100);

// The photo's exposure as a camera's meter sees it, without EXIF: the
// EV100 offset of its mean linear luminance against mid-grey (18 %), added
// to a lit room (EV100 7, kMidGreyEv); a photo at mid-grey gives 7, one stop
// under 6. rgb: 8-bit RGB, rows of width * 3 bytes.
double BrightnessEv(const uint8_t* rgb, int width, int height);

// The exposure an EXIF block records (the TIFF-structured block the photo
// reader keeps in PhotoMetadata::exif; decoded with Exiv2); nullopt for a
// block without the three fields or that cannot be decoded.
std::optional<Exposure> ExposureFromExif(const std::string& exifBlock);

enum class Scene { kDay, kNight, kAuto };
// "day", "night", "auto"; nullopt for anything else.
std::optional<Scene> SceneFromName(const std::string& name);

struct LuxChoice {
    int lux = kDayLux;
    std::string from;  // "--lux", "day", "night", "exif EV100 7.3", "brightness EV100 6.1"
    std::optional<double> ev100;
};

// The lux index of a capture: the given one when lux is not kLuxFromScene,
// else the scene's (auto: the exposure's where usable, else the photo's
// brightness). threshold: the tuning file's dayLuxIdxTh, when known.
LuxChoice ChooseLux(int lux, Scene scene, std::optional<float> threshold, const std::optional<Exposure>& exposure,
                    const uint8_t* rgb, int width, int height);

// A numeric value of dataDir/VimoraCfg.xml found as the library finds it.
std::optional<float> TuningNumber(const std::string& dataDir, const std::string& key);

// The tuning file's text with the six region strengths of both scenes
// multiplied by strength. Throws std::runtime_error when the text lacks one.
std::string ScaledTuningText(const std::string& text, double strength);

// A data folder for one capture at a strength other than 1: links to every
// file of the bundle and the scaled tuning file; removed on destruction.
class ScaledDataFolder {
public:
    // Throws std::runtime_error when the folder cannot be made.
    ScaledDataFolder(const std::string& dataDir, double strength);
    ~ScaledDataFolder();
    ScaledDataFolder(const ScaledDataFolder&) = delete;
    ScaledDataFolder& operator=(const ScaledDataFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace enhance
