/*
 * Returns version and build stamp strings, fixed when this source is compiled.
 */
#include "shared/version.h"

namespace vimora {

const char* BuildTime() { return __TIME__; }
const char* BuildDate() { return __DATE__; }
const char* VersionText() { return VIMORA_VERSION_TEXT " " __TIME__ " " __DATE__; }

}  // namespace vimora
