// The sendings: a MIDI string or Morse text, from the command line (the string form of "-m" and
// "-c") or line by line from the text input (the input form), each text through the tone
// patterns to the sink, and heard before the next is read. And the two steps of the driver
// that every sending takes: the sound started on first need, and flush-and-wait.
#pragma once

#include "tweeq/run_settings.h"

// The audio device opened before the first sending of the run, also when a file takes the sound.
void start_sound_on_first_need(run_settings& rs);
// What waits for the device is handed to it, and played.
void flush_and_wait(run_settings& rs);

// The two kinds of text a sending sends: a MIDI string and Morse code.
enum class text_kind { midi, morse };
// The string form: text, sent as one.
void send_string(run_settings& rs, text_kind kind, const char* text);
// The input form: the text input read to its end, a line (or a piece of one) at a time, then
// closed.
void send_input(run_settings& rs, text_kind kind);
