// --batch: every photo of a directory, several at once, and an HTML contact
// sheet of the results.
#pragma once

#include "cli/options.h"

namespace enhance {

// How a batch shares the machine: captures at once and the OpenCL (PoCL)
// and OpenCV threads of each, as the Python package's Dask batch splits a
// machine among its workers: jobs 0 gives one capture per two cores, and
// the cores are split evenly among the captures.
struct BatchShares {
    int jobs = 1, threads = 1;
};
BatchShares SharesOf(int jobs, int cores);

// Returns 0 when every photo was enhanced or refused, 1 when any failed.
int RunBatch(const Options& opt, const char* self);

}  // namespace enhance
