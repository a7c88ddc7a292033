// Tone patterns: explicit tones, MIDI strings and Morse code, each sent one segment at a
// time through the sink.
#pragma once

#include <cstdint>
#include <optional>

#include "process/status.h"

// repeats times a tone of time_msec followed by gap_msec of silence; freq -1 is 440 Hz.
sound_error play(double freq, double time_msec, double gap_msec, std::int32_t repeats);

// The MIDI notes that a MIDI string may name: E0 to G9.
inline constexpr int lowest_midi_note = 16;
inline constexpr int highest_midi_note = 127;

// An ASCII digit, whatever the locale: in MIDI numbers and in option values.
inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Plays a MIDI string at bpm quarter notes per minute, echoing each token as "[token]".
sound_error play_midi(double bpm, double gap_msec, const char* midi_string);

// Frequency of MIDI note number n.
double midi_note_frequency(int n);

// The dits that the standard word lasts with the space after it: PARIS 50, CODEX 60.
inline constexpr double paris_word_dits = 50;
inline constexpr double codex_word_dits = 60;

// The length of a dit in milliseconds at wpm words per minute of the standard word.
double dit_msec_for(double wpm, bool paris);

// The speed of Morse code as the options set it: the word speed ("-w", "--paris-wpm",
// "--codex-wpm") by the standard word PARIS or CODEX, Farnsworth's character speed ("-x"), and
// the word speed that sets the extra space between words ("--wss").
struct morse_speed {
    double wpm = 20;
    bool paris = true;
    std::optional<double> char_speed;  // none: the characters at the word speed
    double word_speed = 20;            // follows wpm until "--wss" is given
    bool word_speed_given = false;
};

// What one sending takes from the speed: a dit at the word speed, the standard word, the
// Farnsworth ratio (word speed over character speed, 1 without), and the extra silence of "--wss"
// in every word gap. A ratio above 1 (characters slower than words) is refused by the caller.
struct morse_timing {
    double dit_msec;
    bool paris;
    double farnsworth_ratio;
    double extra_word_gap_msec;
};

// The one way from the speed to the timing, for the string and the input form alike.
morse_timing morse_timing_for(const morse_speed& speed);

// Sends a text as Morse code; freq -1 is 750 Hz. fcc_count (may be null) is added to.
sound_error play_code(double freq, const morse_timing& timing, std::int32_t* fcc_count, const char* morse_text);

// The three-line FCC speed report, on standard error.
void fcc_report(double elapsed_seconds, std::int32_t fcc_count);

// The FCC count of one Morse sending and the wall clock that times it, all its texts together.
// The clock's start is the wall clock's seconds and microseconds.
struct fcc_tally {
    std::int32_t count = 0;
    std::int64_t start_seconds = 0;
    std::int64_t start_microseconds = 0;
};
// A count of 0, and the clock read.
fcc_tally start_fcc_tally();
// The report of the tally: the clock read again, the time since its start and the count.
void report_fcc(const fcc_tally& tally);
