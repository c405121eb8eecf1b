// The photographer's controls: the scene's lux index from the EXIF exposure
// or the photo's brightness, and the strength, in process and through the
// tool.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <map>

#include "capture/capture_controls.h"
#include "capture/photo_file.h"
#include "enhance_test_util.h"

namespace {

namespace fs = std::filesystem;
using enhance::ChooseLux;
using enhance::Exposure;
using enhance::kLuxFromScene;
using enhance::Scene;
using enhance_test::ReadJson;
using enhance_test::RunTool;
using enhance_test::TempDir;

struct Shot {
    const char* what;
    uint32_t tNum, tDen;  // exposure time, seconds
    uint32_t fNum, fDen;  // f-number
    uint16_t iso;
    double ev100;
    int lux;
};

// Camera exposures and the scene they give: EV100 = log2(N^2 / t) -
// log2(ISO / 100), lux index 550 - 30 EV100 (the shipped threshold 380
// lies at EV100 5.7).
const Shot kShots[] = {
    {"sunny street, 1/1000 s f/8 ISO 100", 1, 1000, 8, 1, 100, 15.966, 71},
    {"overcast, 1/125 s f/5.6 ISO 100", 1, 125, 56, 10, 100, 11.937, 192},
    {"office, 1/60 s f/2 ISO 400", 1, 60, 2, 1, 400, 5.907, 373},
    {"living room at night, 1/30 s f/1.8 ISO 1600", 1, 30, 18, 10, 1600, 2.603, 472},
    {"phone in a bar, 1/15 s f/1.7 ISO 3200", 1, 15, 17, 10, 3200, 0.438, 537},
};

void WriteExposure(const fs::path& jpeg, const Shot& s) {
    auto image = Exiv2::ImageFactory::open(jpeg.string());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(s.tNum, s.tDen);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(s.fNum, s.fDen);
    exif["Exif.Photo.ISOSpeedRatings"] = s.iso;
    image->setExifData(exif);
    image->writeMetadata();
}

TEST(CaptureControls, AutoSceneFromTheExposure) {
    const cv::Mat grey(64, 64, CV_8UC3, cv::Scalar::all(118));
    for (const Shot& s : kShots) {
        SCOPED_TRACE(s.what);
        Exposure e;
        e.seconds = static_cast<double>(s.tNum) / s.tDen;
        e.fNumber = static_cast<double>(s.fNum) / s.fDen;
        e.iso = s.iso;
        EXPECT_NEAR(enhance::SceneEv100(e), s.ev100, 1e-3);
        const enhance::LuxChoice c = ChooseLux(kLuxFromScene, Scene::kAuto, 380.0f, e, grey.data, 64, 64);
        EXPECT_EQ(c.lux, s.lux);
        EXPECT_EQ(c.from.rfind("exif EV100 ", 0), 0u) << c.from;
    }
    // Missing fields: the photo's brightness decides instead.
    const enhance::LuxChoice noExif =
        ChooseLux(kLuxFromScene, Scene::kAuto, 380.0f, Exposure{0, 2, 100}, grey.data, 64, 64);
    EXPECT_EQ(noExif.from.rfind("brightness EV100 ", 0), 0u) << noExif.from;
}

// Without EXIF the meter's view: mid-grey is a lit room (day), a photo
// two stops under it is night, black is the darkest scene.
TEST(CaptureControls, AutoSceneFromTheBrightness) {
    struct Case {
        int level;  // sRGB level of a flat photo
        bool night;
    } cases[] = {{255, false}, {118, false}, {64, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const cv::Mat flat(31, 17, CV_8UC3, cv::Scalar::all(c.level));
        const enhance::LuxChoice choice =
            ChooseLux(kLuxFromScene, Scene::kAuto, 380.0f, std::nullopt, flat.data, flat.cols, flat.rows);
        EXPECT_EQ(choice.lux >= 380, c.night) << choice.lux << " " << choice.from;
    }
}

// Day and night stay on their side of whatever threshold the tuning file
// sets, and a lux index given as it is wins over the scene.
TEST(CaptureControls, DayNightAndAGivenLux) {
    const cv::Mat grey(8, 8, CV_8UC3, cv::Scalar::all(118));
    struct Case {
        int lux;
        Scene scene;
        std::optional<float> threshold;
        int want;
        const char* from;
    } cases[] = {
        {kLuxFromScene, Scene::kDay, 380.0f, 200, "day"},
        {kLuxFromScene, Scene::kNight, 380.0f, 400, "night"},
        {kLuxFromScene, Scene::kDay, 150.0f, 149, "day"},
        {kLuxFromScene, Scene::kNight, 650.5f, 651, "night"},
        {kLuxFromScene, Scene::kNight, std::nullopt, 400, "night"},
        {517, Scene::kDay, 380.0f, 517, "--lux"},
        {0, Scene::kNight, 380.0f, 0, "--lux"},
    };
    for (const Case& c : cases) {
        const enhance::LuxChoice choice = ChooseLux(c.lux, c.scene, c.threshold, std::nullopt, grey.data, 8, 8);
        EXPECT_EQ(choice.lux, c.want) << c.from;
        EXPECT_EQ(choice.from, c.from);
    }
}

TEST(CaptureControls, ScaledTuningScalesTheSixStrengthsOfBothScenes) {
    const std::string text =
        "<VimoraCfg><dayLuxIdxTh>380</dayLuxIdxTh><weightL>0.5</weightL><weightC>0.6</weightC>"
        "<weightLB>0.25</weightLB><weightCB>0.5</weightCB><weightLSkin>0.5</weightLSkin>"
        "<weightCSkin>0.6</weightCSkin><minFaceSize>160</minFaceSize><weightLNight>1</weightLNight>"
        "<weightCNight>1</weightCNight><weightLBNight>1</weightLBNight><weightCBNight>1</weightCBNight>"
        "<weightLSkinNight>1</weightLSkinNight><weightCSkinNight>0.3</weightCSkinNight></VimoraCfg>";
    const std::string scaled = enhance::ScaledTuningText(text, 1.5);
    for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{{"weightL", "0.75"},
                                                                                    {"weightC", "0.9"},
                                                                                    {"weightLB", "0.375"},
                                                                                    {"weightCSkin", "0.9"},
                                                                                    {"weightLNight", "1.5"},
                                                                                    {"weightCSkinNight", "0.45"},
                                                                                    {"minFaceSize", "160"},
                                                                                    {"dayLuxIdxTh", "380"}})
        EXPECT_NE(scaled.find("<" + key + ">" + want + "</" + key + ">"), std::string::npos) << key << "\n" << scaled;
    EXPECT_THROW(enhance::ScaledTuningText("<VimoraCfg><weightL>1</weightL></VimoraCfg>", 2.0), std::runtime_error);
}

double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// Strength through the tool: 0 gives the decoded photo back exactly (no
// YUV round trip: the library does not run), 2 changes the photo more than
// 1, and each report says the strength it ran at. The change is measured
// against strength 0.01, which has the library's YUV round trip and almost
// none of the enhancement (the round trip alone moves a level or so).
TEST(CaptureControls, StrengthZeroIsThePhotoAndTwoChangesMore) {
    TempDir tmp;
    const fs::path photo = enhance_test::CopySample(tmp / "in", "p");
    const cv::Mat input = cv::imread(photo.string());
    std::map<std::string, cv::Mat> out;
    for (const char* s : {"0", "0.01", "1", "2"}) {
        SCOPED_TRACE(s);
        const fs::path o = tmp / (std::string("s") + s + ".png"), r = tmp / (std::string("s") + s + ".json");
        const enhance_test::ToolRun run =
            RunTool({photo.string(), "-o", o.string(), "--report", r.string(), "--strength", s});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        out[s] = cv::imread(o.string());
        EXPECT_EQ(ReadJson(r)["scene"]["strength"], std::stod(s));
        EXPECT_EQ(enhance_test::SchemaErrors(r), "");
    }
    EXPECT_EQ(cv::norm(out["0"], input, cv::NORM_INF), 0.0) << "strength 0 changed the photo";
    const double one = MeanAbsDiff(out["1"], out["0.01"]), two = MeanAbsDiff(out["2"], out["0.01"]);
    std::printf("mean change in levels: strength 1 %.3f, strength 2 %.3f\n", one, two);
    EXPECT_GT(one, 0.0);
    EXPECT_GT(two, one * 1.3);
}

// --scene auto on a photo whose EXIF records a night exposure runs the
// night scene; the same photo by day settings runs the day one.
TEST(CaptureControls, ToolReadsTheExposureForTheAutoScene) {
    TempDir tmp;
    const fs::path photo = enhance_test::CopySample(tmp / "in", "p");
    const Shot& night = kShots[3];
    WriteExposure(photo, night);
    // The photo reader keeps the EXIF block the scene is chosen from.
    ASSERT_EQ(enhance::ExposureFromExif(enhance::ReadPhotoFile(photo.string()).metadata.exif).has_value(), true);
    struct Case {
        const char* scene;
        const char* dayNight;
        int lux;
    } cases[] = {{"auto", "night", night.lux}, {"day", "day", 200}, {"night", "night", 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const fs::path r = tmp / (std::string(c.scene) + ".json");
        const enhance_test::ToolRun run = RunTool({photo.string(), "--report", r.string(), "--scene", c.scene, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const nlohmann::json scene = ReadJson(r)["scene"];
        EXPECT_EQ(scene["lux"], c.lux) << scene.dump();
        EXPECT_EQ(scene["dayNight"], c.dayNight) << scene.dump();
        EXPECT_EQ(scene["asked"], c.scene);
    }
}

}  // namespace
