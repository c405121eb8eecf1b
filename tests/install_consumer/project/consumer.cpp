// Enhances one capture through libVimora's three entry points, built against
// an installed tree. Arguments: DATA_DIR PHOTO MASK SKIN FACES OUT.png
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

#include <camalloc.h>
#include <vimora/vimora.h>
#include <vimora/vimora_cpu_forms.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

// Converts the photo to NV12, runs init, process and deinit on it, and writes the result as a
// picture. Exits with 1 for bad arguments or file trouble and 3 when the library reports an error.
int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DATA_DIR PHOTO MASK SKIN FACES OUT.png\n", argv[0]);
        return 1;
    }
    const cv::Mat bgr = cv::imread(argv[2]);
    const cv::Mat mask = cv::imread(argv[3], cv::IMREAD_GRAYSCALE), skin = cv::imread(argv[4], cv::IMREAD_GRAYSCALE);
    // An unreadable mask or skin file gives an empty Mat, whose size differs from the photo's, so
    // the size comparison catches that too.
    if (bgr.empty() || mask.size() != bgr.size() || skin.size() != bgr.size()) {
        std::fprintf(stderr, "cannot read the capture\n");
        return 1;
    }
    // Rounds the row length up to a multiple of 64: a width of 1000 gives 1063 / 64 = 16, so 1024.
    const int w = bgr.cols, h = bgr.rows, stride = (w + 63) / 64 * 64;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // NV12 needs a full luma plane plus a chroma plane of half that size.
    const size_t bytes = static_cast<size_t>(stride) * h * 3 / 2;
    uint8_t* yuv = static_cast<uint8_t*>(camalloc::AllocateCallerBuffer(bytes));
    RGBToNV12AddStride(yuv, rgb.data, static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<uint16_t>(stride),
                       0);

    // Mask first, skin directly below it, without row padding; this is why the plane is declared 2
    // * h high.
    std::vector<uint8_t> stacked(static_cast<size_t>(w) * h * 2);
    std::memcpy(stacked.data(), mask.data, static_cast<size_t>(w) * h);
    std::memcpy(stacked.data() + static_cast<size_t>(w) * h, skin.data, static_cast<size_t>(w) * h);

    AiLutInput in;
    std::memset(&in, 0, sizeof in);
    in.fileRootPath = argv[1];
    in.luxIdx = 200;
    in.mask = MaskPlane{w, 2 * h, w, 2 * h, stacked.data()};
    const nlohmann::json faces = nlohmann::json::parse(std::ifstream(argv[5]))["faces"];
    in.faceNum = static_cast<int32_t>(faces.size());
    // The second bound keeps a long face list from writing past the faceInfo array.
    for (size_t i = 0; i < faces.size() && i < VIMORA_MAX_FACES; ++i) {
        FaceInfo& f = in.faceInfo[i];
        f.left = faces[i]["box"][0];
        f.top = faces[i]["box"][1];
        f.right = faces[i]["box"][2];
        f.bottom = faces[i]["box"][3];
        for (int k = 0; k < 6; ++k) {
            f.landmarks[2 * k] = faces[i]["landmarks"][k][0];
            f.landmarks[2 * k + 1] = faces[i]["landmarks"][k][1];
        }
    }
    in.allocator = camalloc::Allocator();
    in.width = w;
    in.height = h;
    in.wStride = stride;
    in.hStride = h;
    in.yuvImg = yuv;
    in.inputType = NV12;
    AiLutOutput out;
    // Zeroed so that the report below prints defined values even if init fails early.
    std::memset(&out, 0, sizeof out);
    void* handle = nullptr;
    int rc = VimoraInit(&handle, &in, sizeof in, &out, sizeof out);
    if (rc == 0) {
        // Runs only on a handle that init accepted. The deinit result is not kept, so rc still
        // tells how processing went.
        rc = VimoraProcess(&handle, &in, sizeof in, &out, sizeof out);
        VimoraDeInit(&handle);
    }
    // The precision limits the version text to 40 characters, even if it has no terminator.
    std::printf("%.40s: initRet %d processRet %d\n", out.testInfos.VMversion, out.testInfos.initRet,
                out.testInfos.processRet);
    if (rc != 0) return 3;
    // The result is read from the same buffer that went in, and rgb is reused because the size is
    // unchanged.
    NV12ToRGBRemoveStride(rgb.data, yuv, w, h, stride, 0);
    camalloc::ReleaseCallerBuffer(yuv);
    cv::Mat outBgr;
    cv::cvtColor(rgb, outBgr, cv::COLOR_RGB2BGR);
    return cv::imwrite(argv[6], outBgr) ? 0 : 1;
}
