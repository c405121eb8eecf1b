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

FaceList ReadFacesFile(const std::string& path);
// The text of a faces file for the given faces (two-space indented JSON).
std::string FacesFileText(const FaceList& faces);

}  // namespace enhance
