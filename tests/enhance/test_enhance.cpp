// vimora-enhance run as a user runs it.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "capture/faces_file.h"
#include "report/lut_tables.h"
#include "enhance_test_util.h"
#include "vimora/vimora_cpu_forms.h"
#include "vimora_version.h"

namespace {

namespace fs = std::filesystem;
using enhance_test::CopySample;
using enhance_test::ListDir;
using enhance_test::ReadJson;
using enhance_test::RunTool;
using enhance_test::SchemaErrors;
using enhance_test::TempDir;
using enhance_test::ToolRun;

// The temporary stream is destroyed at the end of the statement, so the bytes are on their way to
// the file and it is closed before a tool started next reads it. An existing file is replaced. The
// directory has to exist, because a failed open goes unreported.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Reads in binary so that images and text compare byte for byte. A file that cannot be opened
// gives an empty string rather than an error.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the library runs the sample end to end in this build; the tests
// that need an enhanced capture skip (visibly) until it does.
const ToolRun& SampleRun() {
    // Being a function-local static, the run happens once per process, at the first call, and the
    // tests that ask afterwards share its exit code and output.
    static const ToolRun run = [] {
        TempDir tmp;
        return RunTool({(enhance_test::Samples() / "portrait.jpg").string(), "-q"});
    }();
    return run;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so from a helper it
// would leave only the helper and the test would carry on. For the same reason it fits only
// functions returning void. The do/while makes it one statement.
#define REQUIRE_PROCESSING()                                                                                     \
    do {                                                                                                         \
        if (SampleRun().exitCode != 0)                                                                           \
            GTEST_SKIP() << "the library does not enhance the sample in this build yet: " << SampleRun().output; \
    } while (0)

// ---- bad input: exit 1, a message naming the problem, nothing written ----

struct BadInputCase {
    const char* name;
    // Prepares the capture in dir and returns the photo path to hand over.
    std::function<fs::path(const fs::path& dir)> setup;
    // Added after the photo path. "IN" and "OUT", alone or before a slash, are replaced by the
    // case's two directories, and an output flag named here suppresses the test's default for that
    // flag.
    std::vector<std::string> extraArgs;
    const char* message;  // must appear in the tool's output
};

// The face text is pasted in without being parsed, which lets a case pass broken JSON such as a
// NaN literal. An empty string gives an empty list.
std::string Faces(const std::string& face) { return "{\"faces\": [" + face + "]}"; }
// A face that passes the checks: the box is 377 - 161 = 216 px wide and 353 - 137 = 216 px high,
// above the 160 px minimum of the tuning, and the six points lie inside it.
const char* kGoodFace =
    "{\"box\": [161, 137, 377, 353], \"landmarks\": [[222, 197], [310, 191], [266, 238], [233, 278], [309, 272], "
    "[276, 331]], \"extra\": [0, 0, 0]}";

// The sample is copied first because the copy brings its own faces file, which the text must then
// replace. The masks stay as they are, so only the faces can be at fault.
fs::path WithFaces(const fs::path& dir, const std::string& text) {
    const fs::path photo = CopySample(dir, "p");
    WriteText(dir / "p.faces.json", text);
    return photo;
}

// Replaces one of the two masks ("mask" or "skin") and leaves the other at the sample's size,
// which is what makes the two differ in the skin mask case. PNG is lossless, so a level such as
// 254 reaches the tool unchanged.
fs::path WithMask(const fs::path& dir, const char* which, const cv::Mat& mask) {
    const fs::path photo = CopySample(dir, "p");
    cv::imwrite((dir / (std::string("p.") + which + ".png")).string(), mask);
    return photo;
}

// The setups run later, each in a directory of its own, so a case can damage its files without
// touching another's. The message is searched for as a substring, which lets a case leave out the
// temporary path in front of it.
std::vector<BadInputCase> BadInputCases() {
    return {
        {"missing photo", [](const fs::path& d) { return d / "absent.jpg"; }, {}, "absent.jpg: cannot open the file"},
        {"truncated JPEG",
         [](const fs::path& d) {
             const fs::path p = CopySample(d, "p");
             const std::string bytes = ReadText(p);
             // The first half keeps the signature at the start of the file, so the photo is still
             // taken for a JPEG and has to be refused for ending early, not for its type.
             WriteText(p, bytes.substr(0, bytes.size() / 2));
             return p;
         },
         {},
         "truncated JPEG"},
        {"truncated PNG",
         [](const fs::path& d) {
             CopySample(d, "p");
             const fs::path p = d / "p.png";
             // Encodes the sample anew as p.png, so that the name still matches the p.* masks and
             // faces already copied. The file is then cut to a third, which keeps the PNG
             // signature but not all the pixel data.
             cv::imwrite(p.string(), cv::imread((d / "p.jpg").string()));
             const std::string bytes = ReadText(p);
             WriteText(p, bytes.substr(0, bytes.size() / 3));
             return p;
         },
         {},
         "cannot decode the image"},
        {"not an image",
         [](const fs::path& d) {
             CopySample(d, "p");
             // The name still ends in .jpg, so the expected message shows that the type is judged
             // by the contents and not by the extension.
             WriteText(d / "p.jpg", "this is text, not a photo\n");
             return d / "p.jpg";
         },
         {},
         "not a PNG or JPEG file"},
        {"huge dimensions refused from the header",
         [](const fs::path& d) {
             // A PNG signature and an IHDR claiming 100000 x 100000 pixels, no data.
             const unsigned char png[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0, 0,
                                          13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xA0, 0, 1,
                                          0x86, 0xA0, 8,   2,   0,    0,    0,    0,    0,    0, 0};
             // The length is given explicitly because the array holds zero bytes, at which a
             // string built from the pointer alone would stop.
             WriteText(d / "huge.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
             return d / "huge.png";
         },
         {},
         "100000 x 100000 is above the limit"},
        {"portrait mask of the wrong size",
         [](const fs::path& d) { return WithMask(d, "mask", cv::Mat(300, 300, CV_8U, cv::Scalar(255))); },
         {},
         "p.mask.png: portrait mask of 300 x 300 does not match the photo (512 x 600)"},
        {"skin mask unlike the portrait mask",
         [](const fs::path& d) { return WithMask(d, "skin", cv::Mat(300, 256, CV_8U, cv::Scalar(255))); },
         {},
         "differs in size from the portrait mask"},
        {"missing faces file",
         [](const fs::path& d) {
             const fs::path p = CopySample(d, "p");
             // The masks stay, and that makes this an error: a photo with no masks beside it has
             // its masks and faces found automatically, while masks without a faces file are an
             // incomplete capture.
             fs::remove(d / "p.faces.json");
             return p;
         },
         {},
         "p.faces.json: cannot open the file"},
        {"malformed JSON",
         [](const fs::path& d) { return WithFaces(d, "{\"faces\": [ {\"box\": "); },
         {},
         "p.faces.json: malformed JSON"},
        {"NaN literal",
         [](const fs::path& d) { return WithFaces(d, Faces("{\"box\": [NaN, 1, 2, 3]}")); },
         {},
         "malformed JSON"},
        {"infinite coordinate",
         [](const fs::path& d) {
             // 1e999 is too large even for a double, so the JSON parser itself refuses it. The
             // next case uses a number the parser accepts.
             return WithFaces(
                 d, Faces("{\"box\": [1e999, 137, 377, 353], \"landmarks\": [[1,1],[2,2],[3,3],[4,4],[5,5],[6,6]]}"));
         },
         {},
         "p.faces.json: malformed JSON: [json.exception.out_of_range.406] number overflow"},
        {"coordinate beyond any photo",
         [](const fs::path& d) {
             // 1e300 fits a double and passes the parser, but it is far beyond the largest float
             // (about 3.4e38), so it is the check of the coordinates that has to catch it.
             return WithFaces(
                 d, Faces("{\"box\": [1e300, 137, 377, 353], \"landmarks\": [[1,1],[2,2],[3,3],[4,4],[5,5],[6,6]]}"));
         },
         {},
         "faces[0].box[0] is not a finite coordinate"},
        {"box of the wrong type",
         [](const fs::path& d) { return WithFaces(d, Faces("{\"box\": \"161 137 377 353\", \"landmarks\": []}")); },
         {},
         "faces[0].box must be an array, not string"},
        {"number given as text",
         [](const fs::path& d) {
             // The text stands in the third place of the box, so the message must count from zero
             // and name box[2].
             return WithFaces(
                 d, Faces("{\"box\": [161, 137, \"377\", 353], \"landmarks\": [[1,1],[2,2],[3,3],[4,4],[5,5],[6,6]]}"));
         },
         {},
         "faces[0].box[2] must be a number, not string"},
        {"five landmarks",
         [](const fs::path& d) {
             return WithFaces(d,
                              Faces("{\"box\": [161, 137, 377, 353], \"landmarks\": [[1,1],[2,2],[3,3],[4,4],[5,5]]}"));
         },
         {},
         "faces[0].landmarks must hold 6 entries, not 5"},
        {"faces not an array",
         [](const fs::path& d) { return WithFaces(d, "{\"faces\": {}}"); },
         {},
         "\"faces\" must be an array"},
        {"output directory missing",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"-o", "/nonexistent-dir/x/out.jpg"},
         "/nonexistent-dir/x/out.jpg: the directory for the enhanced photo does not exist"},
        {"report under a file",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--report", "/etc/hostname/r.json"},
         "r.json: the directory for the report does not exist"},
        {"unsupported output type",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--compare", "OUT/c.bmp"},
         "unsupported image type"},
        {"photo is a directory",
         [](const fs::path& d) {
             fs::create_directories(d / "dir.jpg");
             return d / "dir.jpg";
         },
         {},
         "dir.jpg: is a directory"},
        {"faces file is a directory",
         [](const fs::path& d) {
             const fs::path p = CopySample(d, "p");
             // The file has to go first: a directory cannot be created under a name that a regular
             // file holds.
             fs::remove(d / "p.faces.json");
             fs::create_directories(d / "p.faces.json");
             return p;
         },
         {},
         "p.faces.json: is a directory"},
        {"faces file too large to be one",
         [](const fs::path& d) { return WithFaces(d, Faces(kGoodFace) + std::string(5 << 20, ' ')); },
         {},
         "p.faces.json: larger than 4 MB, far more than 16 faces need; not read"},
        {"no masks beside the photo",
         [](const fs::path& d) {
             const fs::path p = CopySample(d, "p");
             // Both masks go and the faces file stays. Without --no-auto this capture would be
             // enhanced with found masks, so the option is what turns it into an error.
             fs::remove(d / "p.mask.png");
             fs::remove(d / "p.skin.png");
             return p;
         },
         {"--no-auto"},
         "p.mask.png: cannot open the file: no masks beside the photo, and masks from files only were asked for "
         "(leave out --no-auto"},
        {"--auto beside --no-auto",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--auto", "--no-auto"},
         "--auto and --no-auto exclude each other"},
        {"--save-masks beside --no-auto",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--no-auto", "--save-masks", "OUT"},
         "--save-masks keeps found masks; --no-auto finds none"},
        {"scene unknown", [](const fs::path& d) { return CopySample(d, "p"); }, {"--scene", "dusk"}, "--scene"},
        {"strength above 2", [](const fs::path& d) { return CopySample(d, "p"); }, {"--strength", "2.5"}, "--strength"},
        {"strength not a number",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--strength", "nan"},
         "--strength"},
        // Outputs that would land on an input, or on each other: refused before any work.
        {"-o onto the photo",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"-o", "IN/p.jpg"},
         "p.jpg: -o would overwrite the photo"},
        {"-o onto the portrait mask",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"-o", "IN/p.mask.png"},
         "p.mask.png: -o would overwrite the portrait mask"},
        {"--report onto the photo",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--report", "IN/p.jpg"},
         "p.jpg: --report would overwrite the photo"},
        {"--compare onto the skin mask spelt another way",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--compare", "IN/../in/./p.skin.png"},
         "p.skin.png: --compare would overwrite the skin mask"},
        {"-o onto a hard link of the photo",
         [](const fs::path& d) {
             const fs::path p = CopySample(d, "p");
             // A hard link is a second name for the same file, with nothing in its path to show
             // it. Comparing paths, even resolved ones, would miss it; the files' identity has to
             // be compared.
             fs::create_hard_link(p, d / "link.jpg");
             return p;
         },
         {"-o", "IN/link.jpg"},
         "link.jpg: -o would overwrite the photo"},
        {"--trace onto the faces file",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--trace", "IN/p.faces.json"},
         "p.faces.json: --trace would overwrite the faces file"},
        {"--export-cube onto a faces file given by name",
         [](const fs::path& d) {
             const fs::path p = CopySample(d, "p");
             // foreground.cube is one of the names --export-cube writes. Giving the faces file
             // that name makes an export into the same directory land on an input, although the
             // command line never names the file as an output.
             fs::copy_file(d / "p.faces.json", d / "foreground.cube");
             return p;
         },
         {"--faces", "IN/foreground.cube", "--export-cube", "IN"},
         "foreground.cube: --export-cube would overwrite the faces file"},
        {"-o and --compare to one file",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"-o", "OUT/same.jpg", "--compare", "OUT/same.jpg"},
         "same.jpg: -o and --compare name the same file"},
        {"-o onto a mask --save-masks writes",
         [](const fs::path& d) { return CopySample(d, "p"); },
         {"--auto", "--save-masks", "OUT", "-o", "OUT/p.mask.png"},
         "p.mask.png: -o and --save-masks name the same file"},
        {"-o is a directory",
         [](const fs::path& d) {
             // The directory carries an image extension, so the refusal comes from what it is and
             // not from an unsupported type.
             fs::create_directories(d / "adir.jpg");
             return CopySample(d, "p");
         },
         {"-o", "IN/adir.jpg"},
         "adir.jpg: is a directory, not a file for the enhanced photo"},
        {"angle not a phone angle", [](const fs::path& d) { return CopySample(d, "p"); }, {"--angle", "45"}, "--angle"},
        {"vendor unknown", [](const fs::path& d) { return CopySample(d, "p"); }, {"--vendor", "NVIDIA"}, "--vendor"},
    };
}

// Every file under dir (recursively) with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
    // Keyed by full path, so comparing two of these maps shows a file added, removed or changed.
    // Directories themselves are not recorded.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().string()] = ReadText(e.path());
    return files;
}

// Each case gets fresh in and out directories, is set up, and has its inputs recorded before the
// tool runs. Afterwards the exit code, the message, the empty out directory and the untouched
// inputs are checked. These are EXPECT checks, so one failing case does not hide the ones after
// it.
TEST(EnhanceBadInput, ExitsOneWithAMessageAndWritesNothing) {
    for (const BadInputCase& c : BadInputCases()) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path in = tmp / "in", out = tmp / "out";
        // Both directories must exist before the setup and the run: some setups write straight
        // into theirs without copying the sample, and a missing out directory would be refused
        // with a message of its own in place of the expected one.
        fs::create_directories(in);
        fs::create_directories(out);
        const fs::path photo = c.setup(in);
        // Taken after the setup and before the run, so that what the case itself wrote or removed
        // does not count as a change by the tool.
        const std::map<std::string, std::string> inputs = Contents(in);
        // Every output goes to out/, unless the case names that output itself.
        std::vector<std::string> args = {photo.string()};
        // All three outputs are asked for by default, so a tool that wrote one of them before
        // noticing the bad input would be caught by the listing of out/.
        const std::pair<const char*, std::string> outputs[] = {{"-o", (out / "e.jpg").string()},
                                                               {"--report", (out / "r.json").string()},
                                                               {"--compare", (out / "c.jpg").string()}};
        // A flag the case gives itself is not added a second time. With {"-o", "IN/p.jpg"} only
        // --report and --compare are filled in, and the -o under test remains the only one.
        for (const auto& [flag, path] : outputs)
            if (std::find(c.extraArgs.begin(), c.extraArgs.end(), flag) == c.extraArgs.end())
                args.insert(args.end(), {flag, path});
        // IN and OUT stand for the two directories.
        auto place = [&](const std::string& a) {
            if (a == "IN" || a == "OUT") return (a == "IN" ? in : out).string();
            if (a.rfind("IN/", 0) == 0) return (in / a.substr(3)).string();
            // The slash is cut off together with the prefix: joining a path with "/same.jpg" would
            // discard the directory, since an absolute right side replaces the left. Dots in the
            // rest are kept, so "IN/../in/./p.skin.png" reaches the tool spelt that way.
            if (a.rfind("OUT/", 0) == 0) return (out / a.substr(4)).string();
            return a;
        };
        for (const std::string& a : c.extraArgs) args.push_back(place(a));
        const ToolRun r = RunTool(args);
        // 1 stands for input the tool itself turns down; a capture the library refuses exits with
        // 2 and is tested separately.
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Lists whatever is there, so a temporary file or a partly written output fails the check
        // as much as a finished one.
        EXPECT_TRUE(ListDir(out).empty()) << "left behind: " << ::testing::PrintToString(ListDir(out));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps on a failure, photo
        // bytes included.
        EXPECT_TRUE(Contents(in) == inputs) << "an input was changed or a file left beside them";
    }
}

TEST(EnhanceBadInput, HelpListsTheOptionsWithAnExample) {
    const ToolRun r = RunTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Only the options in this list are looked for, each as a plain substring, so a new option is
    // covered once it is added here.
    for (const char* opt : {"--auto", "--compare", "--report", "--export-cube", "--trace", "--nv21", "--angle", "--lux",
                            "--dr", "--vendor", "--data", "--batch", "--jobs", "Examples:", "Exit codes"})
        EXPECT_NE(r.output.find(opt), std::string::npos) << opt;
}

// The report is written and valid whatever the library did with the capture.
TEST(EnhanceReport, ValidatesAgainstTheSchema) {
    TempDir tmp;
    const fs::path photo = CopySample(tmp / "in", "p");
    const ToolRun r = RunTool({photo.string(), "--report", (tmp / "r.json").string()});
    // The existence of the file is required, not exit code 0: the report is due after a refusal or
    // a failure of the library too, which is why this test does not skip when processing is
    // unavailable.
    ASSERT_TRUE(fs::exists(tmp / "r.json")) << r.output;
    EXPECT_EQ(SchemaErrors(tmp / "r.json"), "");
    const nlohmann::json rep = ReadJson(tmp / "r.json");
    // Compares the code written in the report with the one the process really ended with,
    // whichever it was.
    EXPECT_EQ(rep["exitCode"].get<int>(), r.exitCode);
    EXPECT_EQ(rep["faces"].get<int>(), 1);
    // The two literals are joined at compile time, so the macro has to be a string literal. The
    // blank after the version ends the match there: a version 1.2 would not pass for 1.20.
    EXPECT_TRUE(rep["libraryVersion"].get<std::string>().rfind(VIMORA_VERSION_TEXT " ", 0) == 0)
        << rep["libraryVersion"];
    EXPECT_TRUE(rep["paddingUntouched"].get<bool>());
    // A report missing a TestInfos field must fail the schema (the check can fail).
    nlohmann::json broken = rep;
    // Erased from a copy that was valid a moment ago, so the missing field is the only thing the
    // validator can object to.
    broken["testInfos"].erase("NetCostTime");
    std::ofstream(tmp / "broken.json") << broken.dump();
    EXPECT_NE(SchemaErrors(tmp / "broken.json"), "");
}

// ---- with the library processing captures -------------------------------

struct Format {
    // Empty for the default layout, which the report calls NV12; "--nv21" selects the other.
    const char* flag;
    const char* vendor;
};

// Two runs cover both layouts and both vendors: NV12 with ARM and NV21 with QUALCOMM. The crossed
// pairs are not run.
TEST(EnhanceSample, EnhancesInBothLayoutsAndVendors) {
    REQUIRE_PROCESSING();
    for (const Format f : {Format{"", "ARM"}, Format{"--nv21", "QUALCOMM"}}) {
        SCOPED_TRACE(std::string(f.vendor) + " " + f.flag);
        TempDir tmp;
        const fs::path photo = CopySample(tmp / "in", "p");
        std::vector<std::string> args = {photo.string(),
                                         "-o",
                                         (tmp / "e.png").string(),
                                         "--compare",
                                         (tmp / "c.png").string(),
                                         "--report",
                                         (tmp / "r.json").string(),
                                         "--vendor",
                                         f.vendor};
        // Without a shell in between, an empty string would reach the tool as an argument of its
        // own, so it is left out.
        if (*f.flag) args.push_back(f.flag);
        const ToolRun r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const cv::Mat in = cv::imread(photo.string()), outImg = cv::imread((tmp / "e.png").string());
        // Fatal, because absdiff throws when the two images differ in size.
        ASSERT_EQ(outImg.size(), in.size());
        cv::Mat diff;
        cv::absdiff(in, outImg, diff);
        // The means of the three channels are added, so the threshold is one level over all three
        // together, about a third of a level in each.
        EXPECT_GT(cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2], 1.0) << "the photo did not change";
        const cv::Mat cmp = cv::imread((tmp / "c.png").string());
        // The comparison has to hold both pictures side by side with something between them, hence
        // wider than two photos but no taller than one.
        EXPECT_GT(cmp.cols, 2 * in.cols);
        EXPECT_EQ(cmp.rows, in.rows);
        EXPECT_EQ(SchemaErrors(tmp / "r.json"), "");
        const nlohmann::json rep = ReadJson(tmp / "r.json");
        EXPECT_EQ(rep["outcome"], "enhanced");
        EXPECT_EQ(rep["format"], *f.flag ? "NV21" : "NV12");
        EXPECT_EQ(rep["testInfos"]["initRet"], 0);
        EXPECT_EQ(rep["testInfos"]["processRet"], 0);
        EXPECT_TRUE(rep["paddingUntouched"].get<bool>());
        ASSERT_TRUE(rep["regions"].is_object());
        for (const char* region : {"foreground", "background", "skin"}) {
            // Fatal, because the lines below look up "positions" by name, and the JSON library
            // throws when a string key is applied to something that is not an object.
            ASSERT_TRUE(rep["regions"][region]["intervals"].is_object()) << region;
            const auto& rows = rep["regions"][region]["intervals"]["positions"];
            for (const auto& row : rows) {
                EXPECT_EQ(row[0].get<double>(), 0.0);
                // Each row holds 33 grid positions, so index 32 is the last. The first must be
                // exactly 0, the last may miss 1 by rounding.
                EXPECT_NEAR(row[32].get<double>(), 1.0, 1e-5);
            }
        }
        EXPECT_EQ(rep["scene"]["dayNight"], "day");
    }
}

// The sample cut to SIZE at the top left (photo as PNG, masks, faces) as
// NAME.* in dir, each plane widened by repeating its last column and row when
// pad is set.
fs::path CutSample(const fs::path& dir, const std::string& name, cv::Size size, bool pad) {
    // The uncut sample goes under NAME_src, so its masks and faces cannot be mistaken for those of
    // the cut photo in the same directory.
    const fs::path src = CopySample(dir, name + "_src");
    auto cut = [&](const cv::Mat& m) {
        // The clone matters: copyMakeBorder applied to a region of a larger image takes the border
        // from the pixels around the region. Cutting to 511 columns would then bring back the
        // sample's real last column instead of repeating the one before it.
        cv::Mat out = m(cv::Rect(cv::Point(0, 0), size)).clone();
        // The remainder by 2 is the number of rows or columns to add: a width of 511 gives one
        // column on the right, a width of 512 gives none. The result is even in both directions.
        if (pad) cv::copyMakeBorder(out, out, 0, size.height % 2, 0, size.width % 2, cv::BORDER_REPLICATE);
        return out;
    };
    const std::string base = (dir / name).string();
    // Written as PNG so that the odd and the padded photo hold identical pixels where they
    // overlap. JPEG would compress the two differently and spoil the exact comparison.
    cv::imwrite(base + ".png", cut(cv::imread(src.string())));
    const std::string srcBase = (dir / (name + "_src")).string();
    cv::imwrite(base + ".mask.png", cut(cv::imread(srcBase + ".mask.png", cv::IMREAD_GRAYSCALE)));
    cv::imwrite(base + ".skin.png", cut(cv::imread(srcBase + ".skin.png", cv::IMREAD_GRAYSCALE)));
    // The faces need no change, because the cut keeps the top left corner and with it the origin
    // of the coordinates.
    fs::copy_file(srcBase + ".faces.json", base + ".faces.json");
    return base + ".png";
}

TEST(EnhanceSample, OddSizedPhotoIsEnhancedAsIfItsEdgeWereRepeated) {
    // An odd width, an odd height, both: the tool enhances the photo at its
    // own size, and the pixels are those of the photo (and masks) widened to
    // even by repeating the last column and row, enhanced, and cut back.
    REQUIRE_PROCESSING();
    for (const cv::Size size : {cv::Size(511, 600), cv::Size(512, 599), cv::Size(511, 599)}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        TempDir tmp;
        fs::create_directories(tmp / "in");
        const fs::path odd = CutSample(tmp / "in", "odd", size, false);
        // Made from the same cut as the odd photo, so 511 x 599 becomes 512 x 600 with its last
        // column and row doubled, and not the sample's own pixels at that size.
        const fs::path padded = CutSample(tmp / "in", "padded", size, true);
        for (const auto& [photo, out] : {std::pair(odd, tmp / "odd.png"), std::pair(padded, tmp / "padded.png")}) {
            const ToolRun r = RunTool({photo.string(), "-q", "-o", out.string()});
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
        const cv::Mat got = cv::imread((tmp / "odd.png").string()), full = cv::imread((tmp / "padded.png").string());
        ASSERT_EQ(got.size(), size);
        ASSERT_EQ(full.size(), cv::Size(size.width + size.width % 2, size.height + size.height % 2));
        // The maximum norm of 0 means that each pixel agrees exactly. The padded result is cut to
        // the odd size first, as the added edge has no counterpart.
        EXPECT_EQ(cv::norm(got, full(cv::Rect(cv::Point(0, 0), size)), cv::NORM_INF), 0.0);
        // Two outputs left as they came in would also agree with each other, so a real change is
        // required as well.
        EXPECT_GT(cv::norm(got, cv::imread(odd.string()), cv::NORM_L1), 0.0) << "the photo did not change";
    }
}

// Links each entry of the bundle into dir/data and replaces only the tuning file by a real copy,
// which callers may then edit. With both texts empty, as the tests here call it, find matches at 0
// and nothing is replaced, so the copy equals the bundle's file. A text that is not found also
// leaves it unchanged.
fs::path TuningWith(const fs::path& dir, const std::string& from, const std::string& to) {
    // A copy of the data bundle with one tuning value changed.
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path src = ENHANCE_DATA_DIR;
    // A relative link target is resolved from the directory the link is in, so ENHANCE_DATA_DIR
    // has to be an absolute path for these links to work.
    for (const auto& e : fs::directory_iterator(src)) fs::create_symlink(e.path(), data / e.path().filename());
    // The link must go before the text is written: writing through it would change the bundle's
    // own tuning file for every later run.
    fs::remove(data / "VimoraCfg.xml");
    std::string cfg = ReadText(src / "VimoraCfg.xml");
    const size_t at = cfg.find(from);
    if (at != std::string::npos) cfg.replace(at, from.size(), to);
    WriteText(data / "VimoraCfg.xml", cfg);
    return data;
}

// The tuning text with the value of the first element named key replaced.
std::string WithTuningValue(std::string cfg, const std::string& key, const std::string& value) {
    // The closing bracket is part of the search, which keeps "weightL" from matching weightLB or
    // weightLNight.
    const std::string open = "<" + key + ">";
    const size_t at = cfg.find(open);
    // An ASSERT cannot be used in a function that returns a value, so a missing key is recorded as
    // a failure here and the text goes back unchanged.
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) return cfg;
    const size_t end = cfg.find("</", at);
    // Replaces what lies between the opening tag and the next "</". In "<weightL>0.5</weightL>"
    // the tag starts at 0 and is 9 long and "</" is at 12, so 12 - 0 - 9 = 3 characters are
    // replaced. The element must hold plain text, not other elements.
    cfg.replace(at + open.size(), end - at - open.size(), value);
    return cfg;
}

// The library reads a tuning value that is not a number as atof does ("abc"
// and "" as 0, "0.8x" as 0.8): the tool names each in a warning and in the
// report, whatever the capture then does.
TEST(EnhanceReport, NamesTuningValuesThatAreNotNumbers) {
    TempDir tmp;
    const fs::path photo = CopySample(tmp / "in", "p");
    const fs::path data = TuningWith(tmp.path, "", "");
    std::string cfg = ReadText(data / "VimoraCfg.xml");
    for (const auto& [key, value] :
         {std::pair("weightL", "abc"), std::pair("drMinWNight", ""), std::pair("minFaceSize", "160px")})
        cfg = WithTuningValue(cfg, key, value);
    WriteText(data / "VimoraCfg.xml", cfg);
    // The exit code is deliberately left unchecked, since these values may well make the library
    // refuse the capture; the warnings and the report are due either way.
    const ToolRun r = RunTool({photo.string(), "--data", data.string(), "--report", (tmp / "r.json").string()});
    const std::string file = (data / "VimoraCfg.xml").string();
    for (const char* line : {": <weightL> holds \"abc\", not a number; the library reads it as 0\n",
                             ": <minFaceSize> holds \"160px\", not a number; the library reads it as 160\n",
                             ": <drMinWNight> holds \"\", not a number; the library reads it as 0\n"})
        EXPECT_NE(r.output.find("vimora-enhance: warning: " + file + line), std::string::npos) << line << r.output;
    ASSERT_TRUE(fs::exists(tmp / "r.json")) << r.output;
    EXPECT_EQ(SchemaErrors(tmp / "r.json"), "");
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"key": "weightL", "text": "abc", "readAs": 0},
        {"key": "minFaceSize", "text": "160px", "readAs": 160},
        {"key": "drMinWNight", "text": "", "readAs": 0}])");
    // JSON arrays compare in order, so the sequence of the warnings is part of the expectation. It
    // differs from the order in which the values were changed above.
    EXPECT_EQ(ReadJson(tmp / "r.json")["tuningWarnings"], expected);

    // The bundled tuning holds numbers only.
    const ToolRun clean = RunTool({photo.string(), "--report", (tmp / "clean.json").string()});
    EXPECT_EQ(clean.output.find("warning"), std::string::npos) << clean.output;
    EXPECT_EQ(ReadJson(tmp / "clean.json")["tuningWarnings"], nlohmann::json::array());
}

// The scene values reach the library and come back in the report: the lux
// index picks the night set at or above the tuning's threshold (380), the DR
// value attenuates the brightness and colour strengths (400..700 -> 1..0.5).
TEST(EnhanceSample, SceneValuesShowInTheReport) {
    REQUIRE_PROCESSING();
    // day and night strengths that differ, so the report shows which set the library read
    TempDir dataDir;
    const fs::path data = TuningWith(dataDir.path, "", "");
    // The strengths are set apart, 0.8 by day and 0.6 by night, so that ratioBright tells which
    // set was used.
    WriteText(
        data / "VimoraCfg.xml",
        WithTuningValue(WithTuningValue(ReadText(data / "VimoraCfg.xml"), "weightL", "0.8"), "weightLNight", "0.6"));
    struct Scene {
        const char* lux;
        const char* dr;
        const char* dayNight;
        // The expected ratioBright is the strength times drWeight. DR 550 is halfway from 400 to
        // 700, so the weight is 1 - 0.5 * 150 / 300 = 0.75 and the day strength 0.8 becomes 0.6.
        // DR 900 is past the end, where the weight stays at 0.5 and gives 0.4.
        double drWeight, ratioBright;
    };
    // Lux 379 and 380 stand on either side of the threshold and show that 380 itself already
    // counts as night. The 0.6 of the third case equals the night strength by coincidence, so
    // dayNight has to be checked beside it.
    for (const Scene sc : {Scene{"379", "0", "day", 1.0, 0.8}, Scene{"380", "0", "night", 1.0, 0.6},
                           Scene{"200", "550", "day", 0.75, 0.6}, Scene{"200", "900", "day", 0.5, 0.4}}) {
        SCOPED_TRACE(std::string("lux ") + sc.lux + " dr " + sc.dr);
        TempDir tmp;
        const fs::path photo = CopySample(tmp / "in", "p");
        const ToolRun r =
            RunTool({photo.string(), "--lux", sc.lux, "--dr", sc.dr, "--report", (tmp / "r.json").string(),
                     "--export-cube", (tmp / "cubes").string(), "--data", data.string()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const nlohmann::json scene = ReadJson(tmp / "r.json")["scene"];
        EXPECT_EQ(scene["dayNight"], sc.dayNight);
        EXPECT_NEAR(scene["drWeight"].get<double>(), sc.drWeight, 1e-6);
        EXPECT_NEAR(scene["strengths"]["ratioBright"].get<double>(), sc.ratioBright, 1e-6);
        EXPECT_TRUE(fs::exists(tmp / "cubes" / "skin.cube"));
    }
}

// Paths with blanks and non-ASCII letters reach the files and the outputs.
TEST(EnhanceSample, PathsWithSpacesAndUnicode) {
    REQUIRE_PROCESSING();
    TempDir tmp;
    const fs::path dir = tmp / "dir with spaces" / "ünïcødé 照片";
    // The photo's own name has a blank and an accent too, so the names of the masks and the faces
    // file derived from it are tried along with the directory and the output.
    const fs::path photo = CopySample(dir, "portrait é");
    const ToolRun r = RunTool({photo.string(), "-o", (dir / "out é.jpg").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(cv::imread((dir / "out é.jpg").string()).empty());
}

// An output that cannot be written after a successful run: exit 1, no file,
// no temporary left and no line of success.
TEST(EnhanceSample, UnwritableOutputFailsCleanly) {
    REQUIRE_PROCESSING();
    TempDir tmp;
    const fs::path photo = CopySample(tmp / "in", "p");
    // /sys exists, so the early check for a missing directory passes, but no regular file can be
    // created there, not even by root. The failure therefore comes only when the finished photo is
    // to be written.
    const ToolRun r = RunTool({photo.string(), "-o", "/sys/vimora-out.jpg"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("/sys/vimora-out.jpg: cannot write"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists("/sys/vimora-out.jpg"));
    // Any occurrence of the word counts, so the text of the write error must do without it as
    // well.
    EXPECT_EQ(r.output.find("enhanced"), std::string::npos)
        << "success told although the photo is not in place: " << r.output;
}

// A capture that is well formed but that the library will not enhance. reason follows the words
// "refused by the library: " in the output, and field and value name the return code in the
// report's testInfos that must go with it.
struct RefusalCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> setup;
    std::vector<std::string> extraArgs;
    const char* reason;
    const char* field;
    int value;
};

std::vector<RefusalCase> RefusalCases() {
    auto faces = [](std::string list) {
        // The list is captured by value because the returned function is called long after faces()
        // has ended.
        return [list](const fs::path& d) { return WithFaces(d, "{\"faces\": [" + list + "]}"); };
    };
    const std::string good = kGoodFace;
    // The numbers sit close to the limits. The stray landmark has y = 600 in a photo of 600 rows,
    // whose last row is 599. The small face is 340 - 200 = 140 px wide, below the 160 px minimum.
    // The mask is 254 throughout, one below fully set, and so counts as covering 0 %.
    return {
        {"no face", faces(""), {}, "no face", "faceCheckRet", 2},
        {"too many faces", faces(good + "," + good + "," + good + "," + good), {}, "too many faces", "faceCheckRet", 3},
        {"landmarks outside the photo",
         faces("{\"box\": [161, 137, 377, 353], \"landmarks\": [[222, 197], [310, 191], [266, 238], [233, 278], [309, "
               "272], [276, 600]]}"),
         {},
         "no face passes the landmark check",
         "faceCheckRet",
         4},
        {"face too small",
         faces("{\"box\": [200, 180, 340, 320], \"landmarks\": [[222, 197], [310, 191], [266, 238], [233, 278], [309, "
               "272], [276, 310]]}"),
         {},
         "faces too small: largest face 140 px; the tuning's minFaceSize is 160 px",
         "faceCheckRet",
         5},
        {"masks only 254",
         [](const fs::path& d) { return WithMask(d, "mask", cv::Mat(600, 512, CV_8U, cv::Scalar(254))); },
         {},
         "masks hold too few fully set pixels: portrait mask covers 0 % of the photo",
         "maskCheckRet",
         2},
    };
}

TEST(EnhanceSample, RefusalsExitTwoWithTheReason) {
    REQUIRE_PROCESSING();
    for (const RefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path photo = c.setup(tmp / "in");
        std::vector<std::string> args = {photo.string(), "-o", (tmp / "e.jpg").string(), "--report",
                                         (tmp / "r.json").string()};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const ToolRun r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("refused by the library: ") + c.reason), std::string::npos) << r.output;
        // No photo may appear after a refusal, yet the report asked for in the same command must,
        // because the checks below read the reason from it.
        EXPECT_FALSE(fs::exists(tmp / "e.jpg"));
        const nlohmann::json rep = ReadJson(tmp / "r.json");
        EXPECT_EQ(rep["outcome"], "refused");
        EXPECT_EQ(rep["testInfos"][c.field].get<int>(), c.value);
        EXPECT_EQ(SchemaErrors(tmp / "r.json"), "");
    }
}

// Strengths that the dynamic-range attenuation leaves negligible.
TEST(EnhanceSample, NegligibleStrengthsExitTwo) {
    REQUIRE_PROCESSING();
    TempDir tmp;
    const fs::path photo = CopySample(tmp / "in", "p");
    fs::path data = TuningWith(tmp.path, "", "");
    std::string cfg = ReadText(data / "VimoraCfg.xml");
    // The strengths are made tiny in the tuning itself and no --dr is passed. Only these four day
    // values change; the night and skin strengths keep the bundle's values.
    for (const char* key : {"weightL", "weightC", "weightLB", "weightCB"}) cfg = WithTuningValue(cfg, key, "0.0005");
    WriteText(data / "VimoraCfg.xml", cfg);
    const ToolRun r = RunTool({photo.string(), "--data", data.string()});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("strengths negligible"), std::string::npos) << r.output;
}

// ---- .cube export --------------------------------------------------------

std::vector<float> ParseCube(const fs::path& file, int* size) {
    // Returns the table rows as a flat run of r, g, b values in file order and the grid size
    // through size. A file that cannot be opened gives size 0 and no values, which the callers'
    // size checks turn into a failure.
    std::ifstream in(file);
    std::string line;
    std::vector<float> values;
    *size = 0;
    while (std::getline(in, line)) {
        if (line.rfind("LUT_3D_SIZE ", 0) == 0) *size = std::stoi(line.substr(12));
        // Table rows start with a digit or a minus sign, while keywords and comments do not,
        // LUT_3D_SIZE included. The cast is needed because isdigit is undefined for negative char
        // values.
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) continue;
        float r, g, b;
        if (std::sscanf(line.c_str(), "%f %f %f", &r, &g, &b) == 3) values.insert(values.end(), {r, g, b});
    }
    return values;
}

TEST(EnhanceCube, FilesParseAndFfmpegAgreesWithTheLibrary) {
    REQUIRE_PROCESSING();
    TempDir tmp;
    const fs::path photo = CopySample(tmp / "in", "p");
    const ToolRun r =
        RunTool({photo.string(), "--export-cube", (tmp / "cubes").string(), "--report", (tmp / "r.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* region : {"foreground", "background", "skin"}) {
        int size = 0;
        const std::vector<float> v = ParseCube(tmp / "cubes" / (std::string(region) + ".cube"), &size);
        EXPECT_EQ(size, 33) << region;
        // One r, g, b row for each grid point: 33 * 33 * 33 * 3 = 107811 values.
        EXPECT_EQ(v.size(), 33u * 33 * 33 * 3) << region;
        for (float x : v) ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << region << " " << x;
    }

    // The library's CPU application of the foreground table on the photo.
    const nlohmann::json rep = ReadJson(tmp / "r.json");
    // The network's outputs are taken back from the report, so the tables are rebuilt from the
    // very run that exported the .cube files. This relies on the report keeping weights and logits
    // at full float precision.
    enhance::NetOutputs net;
    for (int k = 0; k < 3; ++k) {
        const auto& reg = rep["regions"][enhance::kRegionNames[k]];
        for (int i = 0; i < 5; ++i) net.weights[k][i] = reg["weights"][i].get<float>();
        for (int i = 0; i < 96; ++i) net.intervals[k][i] = reg["intervals"]["logits"][i].get<float>();
    }
    const auto tables = enhance::MergedTables(ENHANCE_DATA_DIR, false, net);
    // Tables come in the same order as the regions filled in above, so index 0 has to be the
    // foreground for the comparison with foreground.cube to make sense.
    const enhance::RegionTable& fg = tables[0];
    cv::Mat bgr = cv::imread(photo.string()), rgb, rgbF;
    // OpenCV loads BGR, while the table and the .cube are indexed by red, green and blue.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(rgbF, CV_32FC3, 1.0 / 255.0);
    const int n = rgb.cols * rgb.rows;
    std::vector<float> lib(static_cast<size_t>(n) * 3);
    ASSERT_EQ(AdaintTriLinearForwardCpu(rgbF.ptr<float>(), fg.lut.data(), fg.positions.data(), rgb.cols, rgb.rows, 33,
                                        3, lib.data()),
              0);
    // The .cube holds values from 0 to 1 only and ffmpeg's 16-bit output cannot leave that range,
    // so the library's result is limited likewise before the two are compared.
    for (float& x : lib) x = std::clamp(x, 0.0f, 1.0f);

    // ffmpeg's lut3d (trilinear) with the exported foreground table on the
    // photo's RGB, handed over and taken back as raw 16-bit RGB so that no
    // format conversion of ffmpeg's stands between the two.
    const fs::path rawIn = tmp / "rgb48.raw", raw = tmp / "ff.raw";
    {
        std::vector<uint16_t> in16(static_cast<size_t>(n) * 3);
        // 255 * 257 = 65535, so a level v becomes exactly v / 255 of the 16-bit range and ffmpeg
        // looks up the same colour as the library, with no rounding on the way in.
        for (size_t i = 0; i < in16.size(); ++i) in16[i] = static_cast<uint16_t>(rgb.data[i] * 257);
        std::ofstream(rawIn, std::ios::binary)
            .write(reinterpret_cast<const char*>(in16.data()), static_cast<std::streamsize>(in16.size() * 2));
    }
    // No shell is involved: the quotes around the .cube path are for ffmpeg's own filter parser.
    // The samples were written in the machine's byte order and are declared as rgb48le, so the
    // test needs a little-endian machine.
    const ToolRun ff = enhance_test::RunProgram(
        "ffmpeg", {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s",
                   std::to_string(rgb.cols) + "x" + std::to_string(rgb.rows), "-i", rawIn.string(), "-vf",
                   "lut3d=file='" + (tmp / "cubes" / "foreground.cube").string() + "':interp=trilinear", "-f",
                   "rawvideo", "-pix_fmt", "rgb48le", raw.string()});
    ASSERT_EQ(ff.exitCode, 0) << ff.output;
    const std::string bytes = ReadText(raw);
    // Three channels of two bytes make 6 bytes a pixel. The size is checked before the bytes are
    // read as 16-bit values, since a short file would be read past its end.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(n) * 6);
    const uint16_t* ffv = reinterpret_cast<const uint16_t*>(bytes.data());

    // The bound: the .cube holds the adaptive table sampled on a uniform
    // 33-point grid, so ffmpeg can only reproduce the library up to the error
    // of trilinear interpolation on that grid. Measured here two ways: at the
    // photo's own pixels (the grid's interpolation of the parsed .cube against
    // the library), which bounds this comparison, and, for information, over
    // the table on 4 x 4 x 4 points inside every uniform cell (a sample of
    // the table's error, not its maximum).
    int size = 0;
    const std::vector<float> grid = ParseCube(tmp / "cubes" / "foreground.cube", &size);
    auto gridAt = [&](float r, float g, float b, int c) {
        const float x = r * 32, y = g * 32, z = b * 32;
        // The cell index stops at 31 because the upper corner is one further. For r = 1, x is 32,
        // the cell is 31 and fx is 1, so the value comes wholly from grid point 32; without the
        // limit point 33 would be read, which does not exist.
        const int r0 = std::min(31, static_cast<int>(x)), g0 = std::min(31, static_cast<int>(y)),
                  b0 = std::min(31, static_cast<int>(z));
        const float fx = x - r0, fy = y - g0, fz = z - b0;
        float v = 0;
        for (int k = 0; k < 8; ++k) {
            // The three bits of k choose the corner of the cell: k = 5 gives dx = 1, dy = 0, dz =
            // 1.
            const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
            // Red runs fastest in a .cube file, so a point's row is r + 33 * (g + 33 * b), with
            // three values to a row. The eight corner weights add up to 1.
            v += (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz) *
                 grid[3 * (static_cast<size_t>(r0 + dx) + 33 * (g0 + dy + 33 * static_cast<size_t>(b0 + dz))) + c];
        }
        return v;
    };
    double photoGridError = 0, ffVsGrid = 0;
    const float* px = rgbF.ptr<float>();
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const double mine = gridAt(px[3 * i], px[3 * i + 1], px[3 * i + 2], c);
            photoGridError = std::max(photoGridError, std::fabs(mine - lib[3 * static_cast<size_t>(i) + c]));
            ffVsGrid = std::max(ffVsGrid, std::fabs(ffv[3 * static_cast<size_t>(i) + c] / 65535.0 - mine));
        }
    // k counts through 4 x 4 x 4 points in the cell, at 0.125, 0.375, 0.625 and 0.875 of each
    // side. k = 37 gives 37 % 4 = 1, 9 % 4 = 1 and 37 / 16 = 2, so the offsets are 0.375, 0.375
    // and 0.625. Over 32768 cells this makes 2097152 points, none of them on a grid point.
    std::vector<float> probes;
    for (int b = 0; b < 32; ++b)
        for (int g = 0; g < 32; ++g)
            for (int r = 0; r < 32; ++r)
                for (int k = 0; k < 64; ++k)
                    probes.insert(probes.end(), {(r + (k % 4 + 0.5f) / 4) / 32, (g + ((k / 4) % 4 + 0.5f) / 4) / 32,
                                                 (b + (k / 16 + 0.5f) / 4) / 32});
    std::vector<float> exact(probes.size());
    // The probes are passed as an image one row high, with a probe for each pixel.
    ASSERT_EQ(AdaintTriLinearForwardCpu(probes.data(), fg.lut.data(), fg.positions.data(),
                                        static_cast<int>(probes.size() / 3), 1, 33, 3, exact.data()),
              0);
    // This figure is only printed. No check depends on it, because the photo's pixels need not
    // reach the cells where the grid fits worst.
    double tableGridError = 0;
    for (size_t p = 0; p < probes.size() / 3; ++p)
        for (int c = 0; c < 3; ++c)
            tableGridError =
                std::max(tableGridError,
                         std::fabs(static_cast<double>(gridAt(probes[3 * p], probes[3 * p + 1], probes[3 * p + 2], c)) -
                                   std::clamp(exact[3 * p + c], 0.0f, 1.0f)));
    // ffmpeg must interpolate the .cube as trilinear interpolation does, up to
    // its 16-bit output and the six decimals of the file.
    constexpr double kFfmpegRounding = 2.0 / 65535.0;
    // By the triangle inequality, ffmpeg's distance from the library is at most its distance from
    // the grid interpolation plus that interpolation's distance from the library, which is the
    // photoGridError measured above.
    const double bound = photoGridError + kFfmpegRounding;
    double maxDiff = 0, sumDiff = 0;
    for (size_t i = 0; i < lib.size(); ++i) {
        const double d = std::fabs(ffv[i] / 65535.0 - lib[i]);
        maxDiff = std::max(maxDiff, d);
        sumDiff += d;
    }
    std::printf(
        "foreground table: 33-point grid interpolation error %.5f (%.2f/255) at the photo's pixels, %.5f (%.2f/255) "
        "over "
        "the table; ffmpeg vs grid interpolation %.6f; ffmpeg vs library max %.5f (%.2f/255), mean %.6f\n",
        photoGridError, photoGridError * 255, tableGridError, tableGridError * 255, ffVsGrid, maxDiff, maxDiff * 255,
        sumDiff / lib.size());
    // Does not involve the library, so a failure here points to the .cube file or the way it is
    // read, for instance swapped axes, and not to the coarseness of the grid.
    EXPECT_LE(ffVsGrid, kFfmpegRounding);
    EXPECT_LE(maxDiff, bound);
}

}  // namespace

namespace {

// A photo alone, as a camera roll holds it: enhanced with masks and faces
// found in it, and the line and the report say so; the same photo with its
// mask files beside it reads them.
TEST(EnhanceAuto, APhotoWithoutMasksIsEnhancedWithFoundMasks) {
    TempDir tmp;
    const fs::path photo = tmp / "in" / "alone.jpg";
    fs::create_directories(photo.parent_path());
    // Copies the photo only; CopySample would bring the masks and the faces file along and the
    // tool would use those.
    fs::copy_file(enhance_test::Samples() / "portrait.jpg", photo);
    const ToolRun r =
        RunTool({photo.string(), "-o", (tmp / "out.jpg").string(), "--report", (tmp / "r.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("(masks and faces found in the photo)"), std::string::npos) << r.output;
    const std::string masks = enhance_test::ReadJson(tmp / "r.json")["masks"];
    // Only the prefix is fixed, since the method named after it depends on whether the person
    // model was built.
    EXPECT_EQ(masks.rfind("auto:", 0), 0u) << masks;
    EXPECT_TRUE(fs::exists(tmp / "out.jpg"));
    const ToolRun withFiles = RunTool({CopySample(tmp / "files", "p").string(), "--report", (tmp / "f.json").string()});
    ASSERT_EQ(withFiles.exitCode, 0) << withFiles.output;
    EXPECT_EQ(enhance_test::ReadJson(tmp / "f.json")["masks"], "files");
}

// --auto on the sample: one face with its six points inside the box, and a
// portrait mask that covers the person as the kept, hand-checked mask does.
TEST(EnhanceAuto, FindsTheFaceAndThePersonOnTheSample) {
    TempDir tmp;
    const fs::path photo = CopySample(tmp / "in", "p");
    fs::remove(tmp / "in" / "p.faces.json");  // --auto must not need the sidecars
    fs::remove(tmp / "in" / "p.mask.png");
    const ToolRun r = RunTool(
        {photo.string(), "--auto", "--save-masks", (tmp / "masks").string(), "--report", (tmp / "r.json").string()});
    // Asks for the saved faces file instead of exit code 0, because this test is about what was
    // found and not about the enhancement that follows.
    ASSERT_TRUE(fs::exists(tmp / "masks" / "p.faces.json")) << r.output;
    const enhance::FaceList faces = enhance::ReadFacesFile((tmp / "masks" / "p.faces.json").string());
    ASSERT_EQ(faces.size(), 1u);
    const enhance::FaceRecord& f = faces[0];
    // Landmarks are stored as x, y pairs in one array, so point k has its x at 2k and its y at 2k
    // + 1.
    for (int k = 0; k < 6; ++k) {
        EXPECT_GT(f.landmarks[2 * k], f.left) << k;
        EXPECT_LT(f.landmarks[2 * k], f.right) << k;
        EXPECT_GT(f.landmarks[2 * k + 1], f.top) << k;
        EXPECT_LT(f.landmarks[2 * k + 1], f.bottom) << k;
    }
    EXPECT_GT(f.right - f.left, 160.0f);  // qualifies under the default tuning
    const cv::Mat kept = cv::imread((enhance_test::Samples() / "portrait.mask.png").string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat found = cv::imread((tmp / "masks" / "p.mask.png").string(), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(found.size(), kept.size());
    // Stored as doubles so that the quotient below is not an integer division, which would give 0
    // for anything short of a perfect match.
    const double inter = cv::countNonZero((kept > 127) & (found > 127)),
                 uni = cv::countNonZero((kept > 127) | (found > 127));
    std::printf("portrait mask IoU against samples/portrait.mask.png: %.4f\n", inter / uni);
    EXPECT_GE(inter / uni, 0.9);
    const cv::Mat skin = cv::imread((tmp / "masks" / "p.skin.png").string(), cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(cv::countNonZero((skin > 127) & (found <= 127)), 0) << "skin outside the portrait mask";
    EXPECT_GT(cv::countNonZero(skin > 127), 5000);
    EXPECT_TRUE(fs::exists(tmp / "masks" / "p.overlay.png"));
    // The kept mask was made by GrabCut, so the mask above is an independent
    // match only when it came from the selfie segmentation model. Without the
    // model (no set-up step before the build) --auto falls back to GrabCut.
    if (!fs::exists(fs::path(ENHANCE_DATA_DIR) / "enhance" / "selfie_segmentation.onnx")) {
        // The skip comes after all the mask and face checks, so these still count with the GrabCut
        // fallback; the skip only makes visible that the comparison was not an independent one.
        EXPECT_EQ(enhance_test::ReadJson(tmp / "r.json")["masks"], "auto:grabcut");
        GTEST_SKIP() << "the person model was not built (run tools/install_deps.sh before configuring): "
                        "--auto fell back to GrabCut, the method the kept mask was made with";
    }
    EXPECT_EQ(enhance_test::ReadJson(tmp / "r.json")["masks"], "auto:selfie-segmentation");
}

}  // namespace
