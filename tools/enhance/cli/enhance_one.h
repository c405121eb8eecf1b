// One photo with every output the options ask for.
#pragma once

#include "options.h"

namespace enhance {

// Runs one capture with every output the options ask for; returns the exit
// code (0 enhanced, 2 refused, 1 error) after printing what happened.
int EnhanceOne(const Options& opt);

}  // namespace enhance
