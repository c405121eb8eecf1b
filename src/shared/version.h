#pragma once

namespace vimora {

constexpr const char* kVimoraVersion = "2.3";
// Build time and date as the compiler gives them ("hh:mm:ss", "Mmm dd yyyy").
const char* BuildTime();
const char* BuildDate();
// "2.3 hh:mm:ss Mmm dd yyyy", the text of TestInfos.VMversion.
const char* VersionText();

}  // namespace vimora
