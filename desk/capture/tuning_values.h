// Tuning values that are not numbers. The library converts each value of the
// tuning file as atof does, so a value such as "abc" or an empty element
// silently becomes 0 (and "0.8x" becomes 0.8); the enhancer names them.
#pragma once

#include <string>
#include <vector>

namespace enhance {

struct TuningValueWarning {
    std::string key;   // element name, "weightL"
    std::string text;  // what the element holds (printable ASCII, at most 64 characters shown)
    float readAs = 0;  // what the library makes of it
};

// The values of dataDir/VimoraCfg.xml (as plain text) that are not a decimal
// number with nothing else beside blanks: the threshold first, then each key
// of the day set followed by its night twin, in the order the library reads
// them (vimora::kTuningKeys). A file that cannot be read gives
// none (the library reports it).
std::vector<TuningValueWarning> NonNumericTuningValues(const std::string& dataDir);

// The number the tuning file holds for key (as the library finds it: the
// first <key> element), or fallback when the file or the key is missing or
// the value is not a number.
double TuningNumber(const std::string& dataDir, const std::string& key, double fallback);

// "<weightL> holds "abc", not a number; the library reads it as 0"
std::string WarningText(const TuningValueWarning& w);

}  // namespace enhance
