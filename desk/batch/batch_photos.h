// The photos a batch takes from a directory: .jpg, .jpeg and .png files that
// are not a photo's masks or overlay, sorted by name, each with a name of
// its own for its outputs.
#pragma once

#include <string>
#include <vector>

namespace enhance {

struct BatchPhoto {
    std::string path;
    // The key of every output: the file's stem, or its whole file name where
    // another photo of the folder has the same stem (same.jpg and same.png
    // give same.jpg.enhanced.jpg and same.png.enhanced.jpg).
    std::string name;
};

// An entry with a photo's extension that the batch cannot take, and why:
// a symbolic-link loop, a dangling link, no permission to read, not a
// regular file (a FIFO, a device, a directory), a name that is not valid
// UTF-8 text (shown with its bytes escaped).
struct SkippedEntry {
    std::string entry;
    std::string reason;
};

struct BatchListing {
    std::vector<BatchPhoto> photos;
    std::vector<SkippedEntry> skipped;
};

// ownOutputs: the directory also receives the batch's outputs, so a
// NAME.enhanced.jpg beside a NAME photo is left out as the output it is.
// Never throws for an entry; an unreadable directory gives no photos and one
// skipped entry naming it.
BatchListing ListBatchFolder(const std::string& dir, bool ownOutputs);
// The photos of ListBatchFolder.
std::vector<BatchPhoto> ListBatchPhotos(const std::string& dir, bool ownOutputs);

// A name as text: printable ASCII and valid UTF-8 kept, other bytes as \xNN.
std::string ShownName(const std::string& name);

}  // namespace enhance
