// Interruption and job control: the signals that end a run (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE)
// and those that stop it (Ctrl-Z, and a background job that uses the terminal).
#pragma once

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (each where it is not ignored already) ask the run to
// stop instead of ending the process at once; SIGXFSZ is ignored, so that a file-size limit
// shows as a failing write. The sink, the .wav writer and every wait of the device stream
// then return SE_EXIT, and the run closes as after an informational option. Inside a device
// call that may wait on the sound server or take long, and at a second signal, the process
// ends at once, the .wav file finished.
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
