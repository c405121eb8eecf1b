// The platform tracer's C interface as the library calls it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern bool atrace_is_ready;
extern uint64_t atrace_enabled_tags;
void atrace_setup(void);
void atrace_begin_body(const char* name);
void atrace_end_body(void);

#ifdef __cplusplus
}
#endif
