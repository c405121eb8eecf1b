// Prints, as one JSON object, the values the library's tuning-file reader
// takes from FILE: the day/night threshold, the day set and the night set,
// and whether the text came from the decryption library or plain.
//
//   vimora-tuning-read FILE
//
// The decryption library finds its key through VAULTRA_KEY_FILE. Exit 0 when
// both sets were read, 1 when the reader failed, 2 on bad usage.
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "camalloc.h"
#include "config/cfg_params.h"
#include "config/decrypt_file.h"
#include "config/tag_search.h"
#include "config/tuning_keys.h"
#include "config/tuning_reader.h"

namespace {

void PrintSet(const char* name, const vimora::CfgParams& p, bool last) {
    std::printf("\"%s\":{\"isLowLight\":%s", name, p.isLowLight ? "true" : "false");
    for (const vimora::TuningKey& key : vimora::kTuningKeys) {
        float v;
        std::memcpy(&v, reinterpret_cast<const char*>(&p) + key.offset, sizeof v);
        // %.9g gives every single-precision value back exactly.
        std::printf(",\"%s\":%.9g", key.day, double(v));
    }
    std::printf("}%s", last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vimora-tuning-read FILE\n");
        return 2;
    }
    const char* path = argv[1];

    // The threshold is read by the library but not kept: take it from the
    // same text the reader sees (deciphered when the decryption library
    // accepts the file, else the plain file).
    std::shared_ptr<char> text;
    uint32_t size = 0;
    TRetCode rc = RC_Error;
    vimora::DoDecryptFile(path, text, size, rc);
    const bool deciphered = rc == 0 && text != nullptr;
    std::string plain;
    if (!deciphered) {
        std::ifstream in(path, std::ios::binary);
        plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    float threshold = 0;
    if (!vimora::ReadOneFloat(deciphered ? text.get() : plain.c_str(), vimora::kLuxThresholdKey, threshold)) {
        std::fprintf(stderr, "vimora-tuning-read: %s: no dayLuxIdxTh\n", path);
        return 1;
    }

    // The lowest and the highest lux index pick the day and the night set.
    vimora::CfgParams day{}, night{};
    if (vimora::ReadXml(path, day, INT_MIN, camalloc::Allocator()) != 0 ||
        vimora::ReadXml(path, night, INT_MAX, camalloc::Allocator()) != 0) {
        std::fprintf(stderr, "vimora-tuning-read: %s: the reader failed\n", path);
        return 1;
    }
    std::printf("{\"deciphered\":%s,\"%s\":%.9g,", deciphered ? "true" : "false", vimora::kLuxThresholdKey,
                double(threshold));
    PrintSet("day", day, false);
    PrintSet("night", night, true);
    std::printf("}\n");
    return 0;
}
