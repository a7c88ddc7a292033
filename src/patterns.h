// Tone patterns: explicit tones, MIDI strings and Morse code, each sent one segment at a
// time through the sink.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sound/status.h"

// repeats times a tone of time_msec followed by gap_msec of silence; freq -1 is 440 Hz.
sound_error play(double freq, double time_msec, double gap_msec, std::int32_t repeats, std::FILE* wave_file);

// The MIDI notes that a MIDI string may name: E0 to G9.
inline constexpr int lowest_midi_note = 16;
inline constexpr int highest_midi_note = 127;

// An ASCII digit, whatever the locale: in MIDI numbers and in option values.
inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Plays a MIDI string at bpm quarter notes per minute, echoing each token as "[token]".
sound_error play_midi(double bpm, double gap_msec, const char* midi_string, std::FILE* wave_file);

// Frequency of MIDI note number n.
double midi_note_frequency(int n);

// The dits that the standard word lasts with the space after it: PARIS 50, CODEX 60.
inline constexpr double paris_word_dits = 50;
inline constexpr double codex_word_dits = 60;

// The length of a dit in milliseconds at wpm words per minute of the standard word.
double dit_msec_for(double wpm, bool paris);

// Morse timing of one sending, derived from the speed settings.
struct morse_timing {
    double farnsworth_ratio;
    double extra_word_gap_msec;
};

// The timing for wpm, char_speed (-1: same as wpm), word_speed and the standard word.
morse_timing morse_timing_for(double wpm, double char_speed, double word_speed, bool paris, double dit_msec);

// Sends a text as Morse code; freq -1 is 750 Hz. fcc_count (may be null) is added to.
sound_error play_code(double freq, double dit_msec, bool paris, double farnsworth_ratio, double extra_word_gap_msec,
                      std::int32_t* fcc_count, const char* morse_text, std::FILE* wave_file);

// The three-line FCC speed report, on standard error.
void fcc_report(double elapsed_seconds, std::int32_t fcc_count);
