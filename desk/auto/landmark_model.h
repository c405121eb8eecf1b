// dlib's 68-point landmark model, loaded fast from a per-user cache.
//
// dlib reads its 100 MB model file in about 0.65 s, decoding 16 million
// floats one by one; a one-shot run of the tool pays that on every photo. The
// first load writes the same model as plain little-endian numbers into the
// user's cache directory ($XDG_CACHE_HOME/vimora, else ~/.cache/vimora),
// keyed by the model file's path, size and modification time; later loads
// read that file in some 50 ms and give a predictor whose landmarks are the
// same bits as dlib's own. A cache that cannot be written, or a cache file
// that is damaged, another user's, or not a regular file, is passed over
// (and a damaged one written anew): the model is then read the slow way.
#pragma once

#include <dlib/image_processing/shape_predictor.h>

#include <string>

namespace enhance {

struct LandmarkModelLoad {
    dlib::shape_predictor predictor;
    bool fromCache = false;  // read from the cache file
    std::string cacheFile;   // the cache file used or written; empty without a cache
};

// Throws std::runtime_error naming the model when it cannot be read.
LandmarkModelLoad LoadLandmarkModel(const std::string& modelPath);

// The cache directory in use ($XDG_CACHE_HOME/vimora or ~/.cache/vimora);
// empty when neither variable names an absolute directory.
std::string LandmarkCacheDir();

}  // namespace enhance
