/*
 * Answers any batch request with a message on stderr and returns 1.
 */
#include "batch.h"

#include <cstdio>

namespace enhance {

int RunBatch(const Options&, const char*) {
    std::fprintf(stderr, "vimora-enhance: --batch is not built yet\n");
    return 1;
}

}  // namespace enhance
