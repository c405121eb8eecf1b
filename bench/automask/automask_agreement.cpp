// Agreement of the automatic masks with masks saved by another build:
//   automask_agreement --save DIR [PHOTO...]     writes NAME.mask.png,
//       NAME.skin.png and NAME.faces.json for each photo into DIR;
//   automask_agreement --compare DIR [PHOTO...]  prints, per photo, the
//       faces found then and now, the box IoU and landmark distance of the
//       largest face, and the IoU of the portrait and skin masks.
// The sample and its 3.3 and 12 MP enlargements are always included.
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "auto/auto_faces.h"
#include "auto/auto_masks.h"
#include "bench_photos.h"
#include "capture/faces_file.h"

namespace fs = std::filesystem;

namespace {

// Loads all photos up front, runs the automatic masks on each, then either stores the results
// under the photo's name or measures them against what an earlier save stored there. The directory
// and the names are the only link between the two runs, so a comparison needs the same ones as its
// save. No threshold is applied: the printed numbers never change the exit code.
struct Found {
    cv::Mat portrait, skin;
    enhance::FaceList faces;
};

Found Run(const cv::Mat& bgr, const std::string& model) {
    enhance::AutoMasks m = enhance::FindAutoMasks(bgr, enhance::ChannelOrder::kBgr, model);
    return {std::move(m.portrait), std::move(m.skin), std::move(m.faces)};
}

double BoxIoU(const enhance::FaceRecord& a, const enhance::FaceRecord& b) {
    // Without the clamp, boxes apart on both axes would multiply two negative sides into a
    // positive overlap.
    const double iw = std::max(0.0f, std::min(a.right, b.right) - std::max(a.left, b.left));
    const double ih = std::max(0.0f, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
    const double inter = iw * ih;
    const double uni = (a.right - a.left) * (a.bottom - a.top) + (b.right - b.left) * (b.bottom - b.top) - inter;
    // Two boxes without area would divide by zero, so they count as no overlap.
    return uni > 0 ? inter / uni : 0.0;
}

// Largest distance between corresponding landmarks, in pixels.
double LandmarkDistance(const enhance::FaceRecord& a, const enhance::FaceRecord& b) {
    double worst = 0;
    // Landmarks are stored as x, y pairs, so point i sits at 2i and 2i+1; an offset of (3, 4)
    // counts as 5 pixels.
    for (int i = 0; i < enhance::kLandmarkCount; ++i)
        worst = std::max(worst, static_cast<double>(std::hypot(a.landmarks[2 * i] - b.landmarks[2 * i],
                                                               a.landmarks[2 * i + 1] - b.landmarks[2 * i + 1])));
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 3 || (std::strcmp(argv[1], "--save") != 0 && std::strcmp(argv[1], "--compare") != 0)) {
        std::fprintf(stderr, "usage: %s --save|--compare DIR [PHOTO...]\n", argv[0]);
        return 1;
    }
    const bool save = std::strcmp(argv[1], "--save") == 0;
    const fs::path dir = argv[2];
    std::vector<std::pair<std::string, cv::Mat>> photos = {{"portrait", automask_bench::Sample()},
                                                           {"portrait_3.3MP", automask_bench::SampleAt(3.3)},
                                                           {"portrait_12MP", automask_bench::SampleAt(12.0)}};
    for (int i = 3; i < argc; ++i) {
        cv::Mat bgr = cv::imread(argv[i], cv::IMREAD_COLOR);
        // Loading ends before the first photo is processed, so an unreadable one stops the run
        // with nothing written or printed.
        if (bgr.empty()) {
            std::fprintf(stderr, "%s: cannot read the photo\n", argv[i]);
            return 1;
        }
        // The stem names the saved files, so stems must differ from each other and from the three
        // names above.
        photos.emplace_back(fs::path(argv[i]).stem().string(), std::move(bgr));
    }
    const std::string model = automask_bench::PersonModel();
    if (save)
        fs::create_directories(dir);
    else
        std::printf("%-32s %11s %6s %8s %8s %8s %8s %8s\n", "photo", "size", "faces", "box IoU", "lm px", "lm/box",
                    "portrait", "skin");
    for (const auto& [name, bgr] : photos) {
        const Found now = Run(bgr, model);
        const fs::path base = dir / name;
        if (save) {
            cv::imwrite(base.string() + ".mask.png", now.portrait);
            cv::imwrite(base.string() + ".skin.png", now.skin);
            // The temporary stream closes at the end of this statement, so the file is flushed
            // before the next photo starts.
            std::ofstream(base.string() + ".faces.json") << enhance::FacesFileText(now.faces);
            continue;
        }
        const cv::Mat portrait = cv::imread(base.string() + ".mask.png", cv::IMREAD_GRAYSCALE);
        const cv::Mat skin = cv::imread(base.string() + ".skin.png", cv::IMREAD_GRAYSCALE);
        const enhance::FaceList then = enhance::ReadFacesFile(base.string() + ".faces.json");
        // The dashes stay in the row when either run found no face.
        char facesText[32], boxText[16] = "-", lmText[16] = "-", relText[16] = "-";
        std::snprintf(facesText, sizeof facesText, "%zu/%zu", then.size(), now.faces.size());
        // Only the first face of each list is compared; faces are not matched by position.
        if (!then.empty() && !now.faces.empty()) {
            const double d = LandmarkDistance(then[0], now.faces[0]);
            std::snprintf(boxText, sizeof boxText, "%.3f", BoxIoU(then[0], now.faces[0]));
            std::snprintf(lmText, sizeof lmText, "%.1f", d);
            // Dividing by the saved box's width makes photo sizes comparable: 3 pixels on a 600
            // pixel box give 0.0050. The floor of 1 keeps a degenerate box from dividing by zero.
            std::snprintf(relText, sizeof relText, "%.4f", d / std::max(1.0f, then[0].right - then[0].left));
        }
        std::printf("%-32s %5dx%-5d %6s %8s %8s %8s %8.4f %8.4f\n", name.c_str(), bgr.cols, bgr.rows, facesText,
                    boxText, lmText, relText, enhance::MaskIoU(portrait, now.portrait),
                    enhance::MaskIoU(skin, now.skin));
    }
    return 0;
}
