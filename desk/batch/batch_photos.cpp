#include "batch_photos.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

namespace enhance {
namespace {

namespace fs = std::filesystem;

bool IsPhoto(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") return false;
    const std::string stem = p.stem().string();  // NAME.mask for NAME.mask.png
    for (const char* side : {".mask", ".skin", ".overlay"})
        if (stem.size() > std::strlen(side) &&
            stem.compare(stem.size() - std::strlen(side), std::string::npos, side) == 0)
            return false;
    return true;
}

}  // namespace

std::vector<BatchPhoto> ListBatchPhotos(const std::string& dir, bool ownOutputs) {
    std::vector<BatchPhoto> photos;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && IsPhoto(e.path())) photos.push_back({e.path().string(), e.path().stem().string()});
    std::sort(photos.begin(), photos.end(), [](const BatchPhoto& a, const BatchPhoto& b) { return a.name < b.name; });
    if (ownOutputs) {
        std::set<std::string> names;
        for (const BatchPhoto& p : photos) names.insert(p.name);
        const std::string own = ".enhanced";
        photos.erase(std::remove_if(photos.begin(), photos.end(),
                                    [&](const BatchPhoto& p) {
                                        return fs::path(p.path).extension() == ".jpg" && p.name.size() > own.size() &&
                                               p.name.compare(p.name.size() - own.size(), own.size(), own) == 0 &&
                                               names.count(p.name.substr(0, p.name.size() - own.size())) > 0;
                                    }),
                     photos.end());
    }
    return photos;
}

}  // namespace enhance
