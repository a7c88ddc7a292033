// The interruption part as the sound module's own parts see it: the .wav file that an end at
// once finishes (the writer), the device calls during which a signal ends the process at once
// (the device stream, the player), and the stops that the device stream pauses the sound for.
// The process and the driver see only interruption.h.
#pragma once

#include <chrono>
#include <csignal>

// What the writer of the .wav file does with it where the process may end at once, both
// nullptr while no file is being written: `up_to_date` before every device call (its samples
// out of the stream's buffer, so that an end during the call finds the file as written), and
// `at_once` as the process ends by a signal (its header as the file is on disk). `at_once` runs
// in a signal handler, and does only what a handler may.
using file_step = void (*)();
void finish_on_sudden_end(file_step up_to_date, file_step at_once);

// A device call that may wait on the sound server, or take long (the copy of a large block): the .wav file is brought
// up to date first, so that an end at once finds it as written. An interrupting signal during the call, or one that
// came before it, ends the process at once.
void begin_device_call();
void end_device_call();

// While the device stream looks at stops, a stop signal is only noted (take_requested_stop),
// so that the stream can pause the sound first; otherwise the process stops at once.
void look_at_stops(bool looking);
// The stop signal that came while the device stream looked at stops, or 0; taken only once.
int take_requested_stop();
// Asks for a stop by signo as if it had come, for the device stream to act on.
void request_stop(int signo);
// Stops the process by signo's default action, and catches signo again once it continues.
void stop_by(int signo);
// Times the process continued after a stop (SIGCONT), whoever stopped it, and when it last did
// (the steady clock's time).
int continued_count();
std::chrono::steady_clock::time_point continued_at();

// The signals handled here blocked in the calling thread; returns the mask before. A thread
// started meanwhile inherits the mask, so that these signals reach the main thread only.
sigset_t block_handled_signals();
