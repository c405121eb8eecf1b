// vimora-automask: finds the faces, the portrait mask and the skin mask of a
// photo and writes them beside each other in the layout the enhancer reads:
// OUT_DIR/NAME.mask.png, NAME.skin.png, NAME.faces.json and an overlay
// NAME.overlay.png to check them by eye. Used to make the bundled sample.
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

#include "capture/atomic_file.h"
#include "auto/auto_faces.h"
#include "auto/auto_masks.h"
#include "capture/faces_file.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PHOTO OUT_DIR NAME\n", argv[0]);
        return 1;
    }
    const std::string photo = argv[1], dir = argv[2], name = argv[3];
    try {
        const cv::Mat bgr = cv::imread(photo, cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::fprintf(stderr, "%s: cannot read the photo\n", photo.c_str());
            return 1;
        }
        // The person by GrabCut, the method the sample's kept masks were made with.
        const enhance::AutoMasks found = enhance::FindAutoMasks(bgr, enhance::ChannelOrder::kBgr, "");
        const enhance::FaceList& faces = found.faces;
        const cv::Mat& portrait = found.portrait;
        const cv::Mat& skin = found.skin;
        enhance::EnsureDirectory(dir);
        const std::string base = dir + "/" + name;
        enhance::WriteImageAtomic(base + ".mask.png", portrait);
        enhance::WriteImageAtomic(base + ".skin.png", skin);
        enhance::WriteFileAtomic(base + ".faces.json", enhance::FacesFileText(faces));
        enhance::WriteImageAtomic(base + ".overlay.png", enhance::MaskOverlay(bgr, portrait, skin, faces));
        std::printf("%zu face(s); masks written to %s.*\n", faces.size(), base.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
