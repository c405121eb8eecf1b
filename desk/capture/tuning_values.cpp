#include "tuning_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/tag_search.h"
#include "config/tuning_keys.h"

namespace enhance {
namespace {

// Larger than any tuning file; a larger one is left to the library.
constexpr std::uintmax_t kMaxTuningBytes = 1u << 20;

bool IsNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v)) return false;  // "nan" and "inf" are not tuning values
    for (const char* p = end; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

// The text as a message and a report can carry it.
std::string Shown(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (s.size() == 64) return s + "...";
        s += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return s;
}

}  // namespace

std::vector<TuningValueWarning> NonNumericTuningValues(const std::string& dataDir) {
    std::vector<TuningValueWarning> out;
    const std::filesystem::path file = std::filesystem::path(dataDir) / "VimoraCfg.xml";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kMaxTuningBytes || ec)
        return out;
    std::ifstream in(file, std::ios::binary);
    const std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<const char*> keys = {vimora::kLuxThresholdKey};
    for (const vimora::TuningKey& k : vimora::kTuningKeys) keys.insert(keys.end(), {k.day, k.night});
    for (const char* key : keys) {
        // Where the library's search takes the value from.
        size_t from = 0, end = 0;
        if (!vimora::FindTagValue(cfg.c_str(), key, &from, &end)) continue;
        const std::string text = cfg.substr(from, end - from);
        if (!IsNumber(text)) out.push_back({key, Shown(text), static_cast<float>(std::atof(text.c_str()))});
    }
    return out;
}

std::string WarningText(const TuningValueWarning& w) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", static_cast<double>(w.readAs));
    return "<" + w.key + "> holds \"" + w.text + "\", not a number; the library reads it as " + value;
}

}  // namespace enhance
