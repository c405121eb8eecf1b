// The photos a batch takes from a directory: .jpg, .jpeg and .png files that
// are not a photo's masks or overlay, sorted by name.
#pragma once

#include <string>
#include <vector>

namespace enhance {

struct BatchPhoto {
    std::string path;
    std::string name;  // file stem, the key of every output
};

// ownOutputs: the directory also receives the batch's outputs, so a
// NAME.enhanced.jpg beside a NAME photo is left out as the output it is.
std::vector<BatchPhoto> ListBatchPhotos(const std::string& dir, bool ownOutputs);

}  // namespace enhance
