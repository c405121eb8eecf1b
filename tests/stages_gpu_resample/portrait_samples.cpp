// The sample portrait and its masks and faces (OpenCV reads them), and the
// PNG writer for looking at results.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/resample_test_util.h"
#include "support/stage_test_util.h"
#include "support/test_support.h"

namespace resample_test {

namespace {

std::vector<uint8_t> LoadGray(const std::string& name, int w, int h) {
    const std::string path = vimora_test::SourceDir() + "/samples/" + name;
    // imread reports a missing or undecodable file as an empty Mat, so the check below is what
    // turns it into an error.
    cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (m.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    cv::Mat out;
    cv::resize(m, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // cv::resize allocates out without row padding, so its w * h bytes can be copied as one run.
    return std::vector<uint8_t>(out.data, out.data + out.total());
}

}  // namespace

std::vector<uint8_t> PortraitMask(int w, int h) { return LoadGray("portrait.mask.png", w, h); }
std::vector<uint8_t> PortraitSkinMask(int w, int h) { return LoadGray("portrait.skin.png", w, h); }

std::vector<uint8_t> PortraitRgb(int* w, int* h) { return stage_test::LoadSampleRgb("portrait.jpg", w, h); }

std::vector<float> PortraitLandmarks(int w, int h) {
    std::ifstream in(vimora_test::SourceDir() + "/samples/portrait.faces.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t at = text.find("\"landmarks\"");
    if (at == std::string::npos) {
        throw std::runtime_error("no landmarks in the faces file");
    }
    std::vector<float> v;
    const std::regex number("-?[0-9]+(\\.[0-9]+)?");
    // Cuts from the key to just before the first "]]" after it, so numbers beyond that bracket
    // pair are not matched. Without a "]]" both searches give npos, and substr takes the rest of
    // the text.
    const std::string rest = text.substr(at, text.find(']', text.find("]]", at)) - at);
    for (std::sregex_iterator it(rest.begin(), rest.end(), number), end; it != end && v.size() < 12; ++it) {
        v.push_back(std::stof(it->str()));
    }
    if (v.size() != 12) {
        throw std::runtime_error("six landmarks expected");
    }
    for (size_t i = 0; i < v.size(); i += 2) {
        // Even entries are x and odd ones y, each with its own scale: for w = 1024 and h = 300 the
        // point (256, 300) becomes (512, 150).
        v[i] = v[i] * static_cast<float>(w) / 512.0f;
        v[i + 1] = v[i + 1] * static_cast<float>(h) / 600.0f;
    }
    return v;
}

void WritePng(const std::string& name, const std::vector<uint8_t>& gray, int w, int h) {
    // The Mat borrows the vector's memory, which must hold w * h bytes; imwrite only reads it,
    // hence the const_cast.
    cv::Mat m(h, w, CV_8UC1, const_cast<uint8_t*>(gray.data()));
    cv::imwrite("/tmp/" + name, m);
}

}  // namespace resample_test
