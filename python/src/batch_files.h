// The batch's file functions of the extension (vimora.batch).
#pragma once

#include <nanobind/nanobind.h>

void BindBatchFiles(nanobind::module_& m);
