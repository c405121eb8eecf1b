/*
 * Converts between faces JSON and FaceList. ReadFacesFile loads the text under a size limit and
 * hands it to ParseFacesText, which checks types and counts before it reads values and stops at
 * the first fault, so a caller gets the complete list or a FacesFileError. The helpers carry the
 * path and the position inside the document, so that a message can name an entry such as
 * faces[2].box[1]. FacesFileText writes the same layout back, rounded to two decimals.
 */
#include "faces_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture_files.h"
#include "photo_file.h"

namespace enhance {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw FacesFileError(path + ": " + what); }

float Number(const std::string& path, const json& v, const std::string& where) {
    if (!v.is_number()) Fail(path, where + " must be a number, not " + std::string(v.type_name()));
    const double d = v.get<double>();
    // The limit also keeps whole pixels exact in the cast, since a float holds every integer up to
    // 16777216.
    if (!std::isfinite(d) || std::fabs(d) > 1e7) Fail(path, where + " is not a finite coordinate");
    return static_cast<float>(d);
}

// Returns the value it was given, so a check and a lookup fit in one expression. The reference is
// into the parsed document and is valid as long as that is.
const json& Array(const std::string& path, const json& v, const std::string& where, size_t n) {
    if (!v.is_array()) Fail(path, where + " must be an array, not " + std::string(v.type_name()));
    if (v.size() != n)
        Fail(path, where + " must hold " + std::to_string(n) + " entries, not " + std::to_string(v.size()));
    return v;
}

}  // namespace

FaceList ReadFacesFile(const std::string& path) {
    std::string text;
    try {
        // One byte more than the limit is never needed: a larger file is refused unread.
        text = ReadRegularFile(path, kMaxFacesFileBytes, "faces file");
    } catch (const InputError& e) {
        const std::string what = e.what();
        // The size refusal is recognised by its wording, so this text must match the message in
        // ReadRegularFile; if they drift apart, the general message below is used.
        if (what.find("bytes is larger than") != std::string::npos)
            Fail(path, "larger than " + std::to_string(kMaxFacesFileBytes >> 20) + " MB, far more than " +
                           std::to_string(kMaxFaces) + " faces need; not read");
        // The message already begins with the path, so it does not go through Fail, which would
        // add it again.
        throw FacesFileError(what);
    }
    return ParseFacesText(text, path);
}

FaceList ParseFacesText(const std::string& text, const std::string& path) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        // parse_error, and out_of_range for numbers beyond a double
        Fail(path, std::string("malformed JSON: ") + e.what());
    }
    if (!doc.is_object()) Fail(path, "the faces file must be a JSON object with a \"faces\" array");
    // The lookup below is on a non-const object and would insert a null for a missing key, so
    // presence is tested first.
    if (!doc.contains("faces")) Fail(path, "missing \"faces\"");
    const json& list = doc["faces"];
    if (!list.is_array()) Fail(path, "\"faces\" must be an array, not " + std::string(list.type_name()));
    if (list.size() > static_cast<size_t>(kMaxFaces))
        Fail(path, "at most " + std::to_string(kMaxFaces) + " faces, found " + std::to_string(list.size()));
    FaceList faces;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = "faces[" + std::to_string(i) + "]";
        const json& f = list[i];
        if (!f.is_object()) Fail(path, at + " must be an object");
        // f is const, and looking up a missing key in a const object is undefined, so both keys
        // are checked before use.
        for (const char* key : {"box", "landmarks"})
            if (!f.contains(key)) Fail(path, at + " lacks \"" + key + "\"");
        FaceRecord r;
        const json& box = Array(path, f["box"], at + ".box", 4);
        r.left = Number(path, box[0], at + ".box[0]");
        r.top = Number(path, box[1], at + ".box[1]");
        r.right = Number(path, box[2], at + ".box[2]");
        r.bottom = Number(path, box[3], at + ".box[3]");
        const json& lm = Array(path, f["landmarks"], at + ".landmarks", kLandmarkCount);
        // Points are stored flat: point 3 goes to positions 6 and 7.
        for (int k = 0; k < kLandmarkCount; ++k) {
            const std::string lat = at + ".landmarks[" + std::to_string(k) + "]";
            const json& p = Array(path, lm[static_cast<size_t>(k)], lat, 2);
            r.landmarks[static_cast<size_t>(2 * k)] = Number(path, p[0], lat + "[0]");
            r.landmarks[static_cast<size_t>(2 * k + 1)] = Number(path, p[1], lat + "[1]");
        }
        // Without "extra" the three pose values stay 0.
        if (f.contains("extra")) {
            const json& ex = Array(path, f["extra"], at + ".extra", 3);
            for (size_t k = 0; k < 3; ++k) r.extra[k] = Number(path, ex[k], at + ".extra[" + std::to_string(k) + "]");
        }
        faces.push_back(r);
    }
    return faces;
}

std::string FacesFileText(const FaceList& faces) {
    // One face per block, each point on one line, numbers to 0.01 pixel.
    auto num = [](float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
        return std::string(buf);
    };
    std::string out = "{\n  \"faces\": [";
    for (size_t i = 0; i < faces.size(); ++i) {
        const FaceRecord& f = faces[i];
        out += i ? ",\n    {\n" : "\n    {\n";
        out +=
            "      \"box\": [" + num(f.left) + ", " + num(f.top) + ", " + num(f.right) + ", " + num(f.bottom) + "],\n";
        out += "      \"landmarks\": [";
        for (int k = 0; k < kLandmarkCount; ++k) {
            out += k ? ", " : "";
            out += "[" + num(f.landmarks[static_cast<size_t>(2 * k)]) + ", " +
                   num(f.landmarks[static_cast<size_t>(2 * k + 1)]) + "]";
        }
        out +=
            "],\n      \"extra\": [" + num(f.extra[0]) + ", " + num(f.extra[1]) + ", " + num(f.extra[2]) + "]\n    }";
    }
    // An empty list closes its bracket on the same line, giving "faces": [].
    out += faces.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace enhance
