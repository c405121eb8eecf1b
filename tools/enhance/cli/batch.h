// --batch: every photo of a directory, several at once, and an HTML contact
// sheet of the results.
#pragma once

#include "cli/options.h"

namespace enhance {

// Returns 0 when every photo was enhanced or refused, 1 when any failed.
int RunBatch(const Options& opt, const char* self);

}  // namespace enhance
