// The parts of the whole process, beside the modules: the status codes of every operation, and
// the interruption by signals (interruption.h for the process and the driver,
// interruption_internal.h for the sound module's parts).
#pragma once

// For what uses them as a whole (the tests, the fuzz targets, the benchmarks): the parts are
// this header's own (for misc-include-cleaner too). A file of src/ includes the part it needs.
// IWYU pragma: begin_exports
// clang-format off
#include "process/status.h"
#include "process/interruption.h"
#include "process/interruption_internal.h"
// clang-format on
// IWYU pragma: end_exports
