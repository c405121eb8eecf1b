// Where the enhancer finds the data bundle and the OpenCL layer: beside an
// installed tree (bin/../share/vimora, bin/../lib/vimora/host) or, for the
// tool in the build tree, the build's own.
#pragma once

#include <string>

namespace enhance {

std::string DefaultDataDir();
// The OpenCL layer that makes the host's OpenCL device answer as a phone GPU.
std::string DefaultClLayer();

}  // namespace enhance
