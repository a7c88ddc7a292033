// Interruption and job control: the signals that end a run (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE)
// and those that stop it (Ctrl-Z, and a background job that uses the terminal).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (each where it is not ignored already) ask the run to
// stop instead of ending the process at once; SIGXFSZ is ignored, so that a file-size limit
// shows as a failing write. The sink, the .wav writer and every wait of the device stream
// then return SE_EXIT, and the run closes as after an informational option. Inside a device
// call that may wait on the sound server, and at a second signal, the process ends at once
// (the .wav file finished in the first case).
// SIGTSTP, SIGTTIN and SIGTTOU stop the process; while the device stream plays, it pauses the
// source and the device first and continues them when the process continues.
void catch_interruptions();
// The signal that asked the run to stop, or 0.
int interruption();
// While fd is 0 or more, a read from that descriptor that waits for input ends when the
// run is interrupted: the descriptor then reads as ended. -1 for none.
void end_reads_on_interruption(int fd);
// Ends the process by the signal that interrupted the run, as if it had not been caught.
[[noreturn]] void die_of_interruption();

// ---- For the device stream and the .wav writer

// The .wav file being written, finished where the process ends at once; nullptr for none.
void finish_on_sudden_end(std::FILE* wave_file);

// A device call that may wait on the sound server: the .wav file is brought up to date
// first, so that an end at once finds it as written. An interrupting signal during the call,
// or one that came before it, ends the process at once.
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
