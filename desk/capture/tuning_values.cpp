#include "tuning_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "capture_files.h"
#include "photo_file.h"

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

// The tuning file's text; empty when it is not a regular file of at most
// kMaxTuningBytes (read without blocking on anything else).
std::string TuningText(const std::string& dataDir) {
    const std::filesystem::path file = std::filesystem::path(dataDir) / "VimoraCfg.xml";
    try {
        return ReadRegularFile(file.string(), kMaxTuningBytes, "tuning file");
    } catch (const InputError&) {
        return "";
    }
}

// The text of key's value where the library's own search takes it from,
// nullopt without one.
std::optional<std::string> ElementText(const std::string& cfg, const std::string& key) {
    size_t from = 0, end = 0;
    if (!vimora::FindTagValue(cfg.c_str(), key.c_str(), &from, &end)) return std::nullopt;
    return cfg.substr(from, end - from);
}

}  // namespace

double TuningNumber(const std::string& dataDir, const std::string& key, double fallback) {
    const std::optional<std::string> text = ElementText(TuningText(dataDir), key);
    return text && IsNumber(*text) ? std::strtod(text->c_str(), nullptr) : fallback;
}

std::vector<TuningValueWarning> NonNumericTuningValues(const std::string& dataDir) {
    std::vector<TuningValueWarning> out;
    const std::string cfg = TuningText(dataDir);
    if (cfg.empty()) return out;
    std::vector<const char*> keys = {vimora::kLuxThresholdKey};
    for (const vimora::TuningKey& k : vimora::kTuningKeys) keys.insert(keys.end(), {k.day, k.night});
    for (const char* key : keys) {
        const std::optional<std::string> found = ElementText(cfg, key);
        if (!found) continue;
        const std::string& text = *found;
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
