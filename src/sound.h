// The sound module, in parts that build on each other in this order (each includes only parts
// above it):
//   status         the status codes of every operation, and the driver's lines for them
//   synthesis      the samples of a tone or of silence
//   wave_format    the 44-byte .wav header
//   interruption   Ctrl-C, Ctrl-Z and the other signals of a run (interruption.h for the process
//                  and the driver, interruption_internal.h for the parts below)
//   wave_file      the .wav writer
//   device_stream  streaming to the audio device through OpenAL
//   wave_playback  the playback of a .wav file ("--play")
//   sink           the one way every tone goes out, to the file or to the device
#pragma once

// For what uses the module as a whole (the tests, the fuzz targets, the benchmarks): the parts
// are this header's own (for misc-include-cleaner too). A file that needs one part includes
// that part, as src/ does. In the order above.
// IWYU pragma: begin_exports
// clang-format off
#include "sound/status.h"
#include "sound/synthesis.h"
#include "sound/wave_format.h"
#include "sound/interruption.h"
#include "sound/interruption_internal.h"
#include "sound/wave_file.h"
#include "sound/device_stream.h"
#include "sound/wave_playback.h"
#include "sound/sink.h"
// clang-format on
// IWYU pragma: end_exports
