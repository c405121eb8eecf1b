#pragma once

#include "vimora_version.h"

namespace vimora {

// "MAJOR.MINOR" of the project's version (project() in CMakeLists.txt).
constexpr const char* kVimoraVersion = VIMORA_VERSION_TEXT;
// Build time and date as the compiler gives them ("hh:mm:ss", "Mmm dd yyyy").
const char* BuildTime();
const char* BuildDate();
// "MAJOR.MINOR hh:mm:ss Mmm dd yyyy", the text of TestInfos.VMversion.
const char* VersionText();

}  // namespace vimora
