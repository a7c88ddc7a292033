// The sound module, in parts that build on each other in this order (each includes only parts
// above it, and the process's parts, src/process.h):
//   synthesis       the samples of a tone or of silence
//   wave_format     the 44-byte .wav header
//   headroom        what the process must have before the device opens
//   device_traits   what the device can tell of itself
//   output_layout   how the samples go out on the device's channels
//   loss_watch      what became of the sound on its way to being heard, from the device's readings
//   watch_trace     the record of the events fed to the loss watch, for the tests and benchmarks
//   heard_texts     the texts that wait for their sound to be heard
//   wave_file       the .wav writer, which holds the file of "-o"
//   device_opening  the default device opened, and what it reports it can do
//   device_watching the looks at the device while sound is on its way
//   device_stream   streaming to the audio device through OpenAL
//   wave_playback   the playback of a .wav file ("--play")
//   sink            the one way out of the driver and the tone patterns: the sound, its texts
//                   and its waits, to the file or to the device
#pragma once

// For what uses the module as a whole (the tests, the fuzz targets, the benchmarks): the parts
// are this header's own (for misc-include-cleaner too), and so are the process's parts. A file
// that needs one part includes that part, as src/ does. In the order above.
// IWYU pragma: begin_exports
// clang-format off
#include "process.h"
#include "sound/synthesis.h"
#include "sound/wave_format.h"
#include "sound/headroom.h"
#include "sound/device_traits.h"
#include "sound/output_layout.h"
#include "sound/loss_watch.h"
#include "sound/watch_trace.h"
#include "sound/heard_texts.h"
#include "sound/wave_file.h"
#include "sound/device_opening.h"
#include "sound/device_watching.h"
#include "sound/device_stream.h"
#include "sound/wave_playback.h"
#include "sound/sink.h"
// clang-format on
// IWYU pragma: end_exports
