// Batch mode: twenty variants of the sample at once give the outputs of
// twenty single runs, and the contact sheet renders its rows in Chromium.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <functional>
#include <regex>

#include "enhance_test_util.h"
#include "capture/faces_file.h"

namespace {

namespace fs = std::filesystem;
using enhance::FaceList;
using enhance_test::ListDir;
using enhance_test::RunProgram;
using enhance_test::RunTool;
using enhance_test::TempDir;
using enhance_test::ToolRun;

// Builds altered copies of one sample photo, with its masks and face records altered to match, and
// runs the enhance tool on folders of them. The helpers return a new Capture each, so they can be
// nested to combine changes, and Save writes one out as a photo with its side files. The first
// test compares a four-job batch with single runs over the same saved files, then loads the
// batch's page in Chromium. The other two run batches on small folders and check which files are
// taken as photos, where masks come from and what is written.
struct Capture {
    cv::Mat photo, mask, skin;
    FaceList faces;
};

// Maps every point of the faces; the box becomes the bounding box of its mapped corners.
FaceList MapFaces(const FaceList& in, const std::function<cv::Point2f(cv::Point2f)>& f) {
    // Starting from a copy keeps the order of the faces and any field not mapped below.
    FaceList out = in;
    for (enhance::FaceRecord& r : out) {
        // Two opposite corners are enough because the maps used here only scale, mirror or turn by
        // quarter turns, so the box stays aligned with the axes.
        const cv::Point2f a = f({r.left, r.top}), b = f({r.right, r.bottom});
        // A turn or mirror swaps the sides, so min and max restore left <= right and top <=
        // bottom. Mirrored in a width of 512, a box from 100 to 200 maps to 412 and 312 and is
        // stored as 312 to 412.
        r.left = std::min(a.x, b.x), r.right = std::max(a.x, b.x), r.top = std::min(a.y, b.y),
        r.bottom = std::max(a.y, b.y);
        // Landmarks lie as x, y pairs, six per face. Each keeps its index, also in a mirrored
        // photo.
        for (int k = 0; k < 6; ++k) {
            const cv::Point2f p = f({r.landmarks[2 * k], r.landmarks[2 * k + 1]});
            r.landmarks[2 * k] = p.x, r.landmarks[2 * k + 1] = p.y;
        }
    }
    return out;
}

Capture Resized(const Capture& c, double s) {
    Capture o;
    // Both sides are cut down to even numbers: a width of 512 at 0.8 gives 409.6, then 409, then
    // 408.
    const cv::Size size(static_cast<int>(c.photo.cols * s) / 2 * 2, static_cast<int>(c.photo.rows * s) / 2 * 2);
    // Points scale by the size really reached, not by s: 408 / 512 is 0.796875, not 0.8. Using s
    // would let the faces drift from the pixels.
    const float sx = static_cast<float>(size.width) / c.photo.cols, sy = static_cast<float>(size.height) / c.photo.rows;
    cv::resize(c.photo, o.photo, size, 0, 0, cv::INTER_AREA);
    // Nearest neighbour only picks values already in the mask; an averaging filter would invent
    // new ones along the edges.
    cv::resize(c.mask, o.mask, size, 0, 0, cv::INTER_NEAREST);
    cv::resize(c.skin, o.skin, size, 0, 0, cv::INTER_NEAREST);
    o.faces = MapFaces(c.faces, [=](cv::Point2f p) { return cv::Point2f(p.x * sx, p.y * sy); });
    return o;
}

// The code is one of OpenCV's three rotate codes, and it has to drive both the pixels and the
// points.
Capture Rotated(const Capture& c, int code) {
    Capture o;
    cv::rotate(c.photo, o.photo, code);
    cv::rotate(c.mask, o.mask, code);
    cv::rotate(c.skin, o.skin, code);
    // Width and height are those of the photo before the turn, which the formulas below need.
    const float w = static_cast<float>(c.photo.cols), h = static_cast<float>(c.photo.rows);
    o.faces = MapFaces(c.faces, [=](cv::Point2f p) {
        // In a photo 512 wide and 600 high, (100, 50) goes to (550, 100) in the turned one, 600
        // wide and 512 high.
        if (code == cv::ROTATE_90_CLOCKWISE) return cv::Point2f(h - p.y, p.x);
        if (code == cv::ROTATE_180) return cv::Point2f(w - p.x, h - p.y);
        // Reached for the remaining code, a quarter turn counterclockwise.
        return cv::Point2f(p.y, w - p.x);
    });
    return o;
}

// Mask, skin and faces carry over unchanged, since a change of tone moves no point.
Capture Toned(const Capture& c, double gain, double offset) {
    Capture o = c;
    o.photo = cv::Mat();  // a fresh buffer: the copy above shares the pixels
    // The depth stays 8 bit, and results outside 0-255 are clamped. With gain 1.3 and offset -38,
    // 128 stays at 128, 20 becomes 0 and 250 becomes 255.
    c.photo.convertTo(o.photo, -1, gain, offset);
    return o;
}

Capture Mirrored(const Capture& c) {
    Capture o;
    cv::flip(c.photo, o.photo, 1);
    cv::flip(c.mask, o.mask, 1);
    cv::flip(c.skin, o.skin, 1);
    const float w = static_cast<float>(c.photo.cols);
    o.faces = MapFaces(c.faces, [=](cv::Point2f p) { return cv::Point2f(w - p.x, p.y); });
    return o;
}

// The side files share the photo's base name, which is how the tool finds them without being given
// their paths. The JPEG loss happens once, here, so batch and single runs read identical bytes.
void Save(const fs::path& dir, const std::string& name, const Capture& c) {
    cv::imwrite((dir / (name + ".jpg")).string(), c.photo, {cv::IMWRITE_JPEG_QUALITY, 92});
    cv::imwrite((dir / (name + ".mask.png")).string(), c.mask);
    cv::imwrite((dir / (name + ".skin.png")).string(), c.skin);
    std::ofstream(dir / (name + ".faces.json")) << enhance::FacesFileText(c.faces);
}

// Binary mode makes this fit for comparing JPEGs byte by byte. A file that cannot be opened reads
// as empty text, so callers that compare two files check first that they exist.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EnhanceBatch, TwentyVariantsAtOnceMatchOneByOneAndThePageRenders) {
    TempDir tmp;
    const fs::path in = tmp / "in";
    fs::create_directories(in);
    const fs::path s = enhance_test::Samples();
    Capture base{cv::imread((s / "portrait.jpg").string()),
                 cv::imread((s / "portrait.mask.png").string(), cv::IMREAD_GRAYSCALE),
                 cv::imread((s / "portrait.skin.png").string(), cv::IMREAD_GRAYSCALE),
                 enhance::ReadFacesFile((s / "portrait.faces.json").string())};
    // The copies of base share its pixel buffers, so no helper may write into its input.
    std::vector<std::pair<std::string, Capture>> variants = {
        {"v00_original", base},
        {"v01_rot90", Rotated(base, cv::ROTATE_90_CLOCKWISE)},
        {"v02_rot180", Rotated(base, cv::ROTATE_180)},
        {"v03_rot270", Rotated(base, cv::ROTATE_90_COUNTERCLOCKWISE)},
        {"v04_mirror", Mirrored(base)},
    };
    // The number in a name comes from the count before the push: five entries exist at first, so
    // the scales become v10 to v13. The offsets 9 and 14 below continue this, and adding a variant
    // earlier shifts them.
    for (double scale : {0.8, 1.2, 1.5, 2.0})
        variants.push_back({"v1" + std::to_string(variants.size() - 5) + "_scale", Resized(base, scale)});
    for (double gain : {0.85, 0.7, 0.55, 0.4, 0.25})
        variants.push_back({"v2" + std::to_string(variants.size() - 9) + "_dark", Toned(base, gain, 0)});
    for (double offset : {20.0, 40.0})
        variants.push_back({"v3" + std::to_string(variants.size() - 14) + "_bright", Toned(base, 1.0, offset)});
    variants.push_back({"v40_contrast", Toned(base, 1.3, -38)});
    variants.push_back({"v41_dark_rot90", Rotated(Toned(base, 0.6, 0), cv::ROTATE_90_CLOCKWISE)});
    variants.push_back({"v42_big_mirror", Mirrored(Resized(base, 1.4))});
    variants.push_back({"v43_small_dark", Toned(Resized(base, 0.9), 0.5, 0)});
    // Guards the fixed 20 that the checks on enhanced photos and page rows rely on.
    ASSERT_EQ(variants.size(), 20u);
    for (const auto& [name, c] : variants) Save(in, name, c);

    const fs::path batchOut = tmp / "batch";
    // The exit code is left unchecked because single photos may be refused or fail; what counts is
    // that the single runs end the same way.
    const ToolRun batch = RunTool({"--batch", in.string(), "--out", batchOut.string(), "--jobs", "4"});
    ASSERT_TRUE(fs::exists(batchOut / "index.html")) << batch.output;

    // One by one, with the options the batch hands each capture.
    const fs::path single = tmp / "single";
    fs::create_directories(single);
    int enhanced = 0;
    for (const auto& [name, c] : variants) {
        SCOPED_TRACE(name);
        const ToolRun one =
            RunTool({(in / (name + ".jpg")).string(), "-q", "-o", (single / (name + ".enhanced.jpg")).string(),
                     "--report", (single / (name + ".report.json")).string()});
        const bool batchHas = fs::exists(batchOut / (name + ".enhanced.jpg")),
                   singleHas = fs::exists(single / (name + ".enhanced.jpg"));
        // Stops at the first difference, since comparing the contents of a missing file would say
        // nothing.
        ASSERT_EQ(batchHas, singleHas) << one.output;
        if (singleHas) {
            ++enhanced;
            // Byte equality means that running beside other jobs may not change a single pixel or
            // metadata byte.
            EXPECT_EQ(ReadText(batchOut / (name + ".enhanced.jpg")), ReadText(single / (name + ".enhanced.jpg")));
        }
        const auto rb = enhance_test::ReadJson(batchOut / (name + ".report.json"));
        const auto rs = enhance_test::ReadJson(single / (name + ".report.json"));
        // Only outcome and regions are compared; the reports also hold run times, which differ
        // from run to run.
        EXPECT_EQ(rb["outcome"], rs["outcome"]);
        EXPECT_EQ(rb["regions"], rs["regions"]);
    }
    // Probes whether the plain sample can be enhanced in this environment. If not, the comparisons
    // above still hold, but a count of 20 cannot be asked for.
    const bool processing = RunTool({(s / "portrait.jpg").string(), "-q"}).exitCode == 0;
    if (processing) {
        EXPECT_EQ(enhanced, 20) << batch.output;
    }

    // The page in headless Chromium: the script must have drawn 20 rows.
    const std::string url = "file://" + (batchOut / "index.html").string();
    const ToolRun dom = RunProgram("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--dump-dom", url});
    ASSERT_EQ(dom.exitCode, 0) << dom.output;
    // Matches a row with any of the three outcomes, so the count does not depend on how many
    // photos were enhanced.
    const std::regex row("<tr class=\"photo (enhanced|refused|failed)\">");
    const auto count =
        std::distance(std::sregex_iterator(dom.output.begin(), dom.output.end(), row), std::sregex_iterator());
    EXPECT_EQ(count, 20) << dom.output.substr(0, 2000);
    EXPECT_NE(dom.output.find("data-rows=\"20\""), std::string::npos);
    const fs::path shot = tmp / "page.png";
    const ToolRun snap = RunProgram("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                                 "--window-size=1400,2400", "--screenshot=" + shot.string(), url});
    ASSERT_EQ(snap.exitCode, 0) << snap.output;
    const cv::Mat page = cv::imread(shot.string());
    ASSERT_FALSE(page.empty());
    cv::Scalar mean, dev;
    cv::meanStdDev(page, mean, dev);
    // Channel 0 is blue in OpenCV's order. A page of one flat colour has a deviation of 0.
    EXPECT_GT(dev[0], 10.0) << "the screenshot is blank";
    // Names a folder to keep the batch output in for viewing. A failed EXPECT above still gets
    // here, a failed ASSERT does not.
    if (const char* keep = std::getenv("VIMORA_KEEP_BATCH_PAGE"))
        fs::copy(batchOut, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace

namespace {

// --batch D --out D, twice: the second run takes NAME.enhanced.jpg of the
// first for an output, not a new photo, and gives the same result. A plain
// photo without masks beside it is enhanced with masks found in it (and the
// report and the page say so); under --no-auto it fails with a message that
// says what to change.
TEST(EnhanceBatch, IntoItsOwnDirectoryTwiceSkipsItsOutputs) {
    TempDir tmp;
    const fs::path d = tmp / "photos";
    // Comes first because it creates the folder; copy_file would fail without it.
    enhance_test::CopySample(d, "p");
    fs::copy_file(enhance_test::Samples() / "portrait.jpg", d / "plain.jpg");
    const ToolRun first = RunTool({"--batch", d.string(), "--out", d.string()});
    // The same folder spelled differently from --out, so comparing the two paths as text would not
    // find them equal.
    const ToolRun second = RunTool({"--batch", (tmp / "." / "photos").string(), "--out", d.string()});
    EXPECT_EQ(second.exitCode, first.exitCode) << first.output << second.output;
    EXPECT_EQ(first.exitCode, 0) << "the photo without masks is enhanced: " << first.output;
    // Both runs write this file, so it describes the second one. Had the outputs of the first been
    // taken as photos, the count would be above 2.
    const nlohmann::json summary = enhance_test::ReadJson(d / "summary.json");
    EXPECT_EQ(summary["photos"], 2) << summary.dump();
    EXPECT_EQ(summary["enhanced"], 2) << summary.dump();
    // The library's own time, from each photo's report.
    EXPECT_TRUE(summary["libraryMsMean"].is_number() && summary["libraryMsMean"].get<double>() > 0) << summary.dump();
    // A log or a doubled suffix would show that an output went through the tool again.
    EXPECT_FALSE(fs::exists(d / "logs" / "p.enhanced.log"));
    EXPECT_FALSE(fs::exists(d / "p.enhanced.enhanced.jpg"));
    EXPECT_EQ(enhance_test::ReadJson(d / "p.report.json")["masks"], "files");
    const std::string found = enhance_test::ReadJson(d / "plain.report.json")["masks"];
    // rfind at position 0 tests for a prefix; the substr(5) below drops these five characters, so
    // "auto:x" must appear on the page as "found (x)".
    EXPECT_EQ(found.rfind("auto:", 0), 0u) << found;
    EXPECT_NE(ReadText(d / "index.html").find("\"found (" + found.substr(5) + ")\""), std::string::npos)
        << "the page names the found masks";
    // Progress as it goes: a line per photo when stderr is no terminal.
    EXPECT_NE(first.output.find("[2/2] "), std::string::npos) << first.output;

    // A separate output folder keeps the logs of this run apart from those of the earlier two.
    const ToolRun strict = RunTool({"--batch", d.string(), "--out", (tmp / "strict").string(), "--no-auto"});
    EXPECT_EQ(strict.exitCode, 1) << strict.output;
    const std::string log = ReadText(tmp / "strict" / "logs" / "plain.log");
    EXPECT_NE(log.find("plain.mask.png: cannot open the file: no masks beside the photo"), std::string::npos) << log;
    EXPECT_NE(log.find("leave out --no-auto"), std::string::npos) << log;
    EXPECT_EQ(log.find("give --mask"), std::string::npos) << "a hint --batch cannot follow: " << log;
}

// --save-masks with --batch: one set of found masks per photo that has
// none beside it; a photo with mask files gets none.
TEST(EnhanceBatch, SavesTheFoundMasksOfEachPhoto) {
    TempDir tmp;
    const fs::path d = tmp / "photos";
    enhance_test::CopySample(d, "p");
    fs::copy_file(enhance_test::Samples() / "portrait.jpg", d / "a.jpg");
    cv::Mat small = cv::imread((enhance_test::Samples() / "portrait.jpg").string());
    // A different size from a.jpg, 461 x 540 for a sample of 512 x 600, lets the size check at the
    // end notice masks saved under the wrong photo's name.
    cv::resize(small, small, cv::Size(), 0.9, 0.9, cv::INTER_AREA);
    cv::imwrite((d / "b.png").string(), small);
    const ToolRun r =
        RunTool({"--batch", d.string(), "--out", (tmp / "out").string(), "--save-masks", (tmp / "masks").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* name : {"a", "b"})
        for (const char* ext : {".mask.png", ".skin.png", ".faces.json", ".overlay.png"})
            EXPECT_TRUE(fs::exists(tmp / "masks" / (std::string(name) + ext))) << name << ext;
    // p has its own mask files, so nothing was found for it that could be saved.
    EXPECT_FALSE(fs::exists(tmp / "masks" / "p.mask.png"));
    const cv::Mat mask = cv::imread((tmp / "masks" / "b.mask.png").string(), cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(mask.size(), small.size());
}

}  // namespace
