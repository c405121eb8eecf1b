/*
 * Answers property lookups from two maps, one parsed from a text file and one filled by calls in
 * the same process, with the second searched first. The file is parsed by the first lookup that
 * has a usable name and buffer, or by Reset. One mutex guards both maps and the loaded flag.
 */
#include "hostprop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace {

std::mutex gMutex;
bool gLoaded = false;
std::map<std::string, std::string> gFileValues;
std::map<std::string, std::string> gSetValues;

// The caller must hold gMutex, which is not recursive, so this function cannot take it itself. The
// flag is set before the file is opened, so a missing variable or unreadable file counts as loaded
// and is not tried again until Reset.
void LoadLocked() {
    gFileValues.clear();
    gLoaded = true;
    const char* path = getenv("VIMORA_PROPERTY_FILE");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c", and "a=" gives a
        // present but empty value. A name that occurs twice keeps its last value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            continue;
        }
        gFileValues[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

}  // namespace

// Copies the value (at most PROP_VALUE_MAX - 1 characters and a zero) and
// returns its length; 0 with an empty string when the property is absent.
extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name, char* value) {
    if (value == nullptr) {
        return 0;
    }
    value[0] = '\0';
    if (name == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gLoaded) {
        LoadLocked();
    }
    const std::string* found = nullptr;
    auto s = gSetValues.find(name);
    if (s != gSetValues.end()) {
        found = &s->second;
    } else {
        auto f = gFileValues.find(name);
        if (f != gFileValues.end()) {
            found = &f->second;
        }
    }
    if (found == nullptr) {
        return 0;
    }
    size_t n = found->size();
    // A 100-character value is cut to 91, and the cut length is what the caller gets back.
    if (n > PROP_VALUE_MAX - 1) {
        n = PROP_VALUE_MAX - 1;
    }
    memcpy(value, found->data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

namespace hostprop {

void Set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSetValues[name] = value;
}

void Unset(const std::string& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSetValues.erase(name);
}

void Reset() {
    std::lock_guard<std::mutex> lock(gMutex);
    gSetValues.clear();
    LoadLocked();
}

}  // namespace hostprop
