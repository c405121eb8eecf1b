// The faces file beside a photo (NAME.faces.json), format described in
// samples/README.md:
//   {"faces": [{"box": [left, top, right, bottom],
//               "landmarks": [[x, y] x 6],
//               "extra": [yaw, pitch, roll]}]}
#pragma once

#include <stdexcept>
#include <string>

#include "face_record.h"

namespace enhance {

// Thrown for a faces file that cannot be read or does not hold the format;
// what() names the file and what is wrong.
struct FacesFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Largest faces file read: 16 faces take a few kilobytes, so a larger file
// is refused before it is parsed (parsing needs many times its size).
constexpr size_t kMaxFacesFileBytes = 4u << 20;

FaceList ReadFacesFile(const std::string& path);
// The same format from text in memory; messages start with source.
FaceList ParseFacesText(const std::string& text, const std::string& source);
// The text of a faces file for the given faces (two-space indented JSON).
std::string FacesFileText(const FaceList& faces);

}  // namespace enhance
