#include "shared/version.h"

namespace vimora {

const char* BuildTime() { return __TIME__; }
const char* BuildDate() { return __DATE__; }
const char* VersionText() { return "2.3 " __TIME__ " " __DATE__; }

}  // namespace vimora
