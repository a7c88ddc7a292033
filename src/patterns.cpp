// Tone patterns: explicit tones, MIDI strings and Morse code.
#include "patterns.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "process/status.h"
#include "sound/sink.h"

// ---- Explicit tones -----------------------------------------------------------------------

sound_error play(double freq, double time_msec, double gap_msec, std::int32_t repeats)
{
    const double tone_freq = freq == -1 ? 440 : freq;
    for (std::int32_t k = 0; k < repeats; ++k) {
        sound_error status = fill_buffer_or_file(tone_freq, time_msec);
        if (status == SE_NO_ERROR) status = fill_buffer_or_file(0, gap_msec);
        if (status != SE_NO_ERROR) return status;
    }
    return SE_NO_ERROR;
}

// ---- MIDI strings -------------------------------------------------------------------------

namespace {

// Semitone above C of each note letter A to G.
constexpr std::array<int, 7> letter_semitones = {
    /* A */ 9, /* B */ 11, /* C */ 0, /* D */ 2, /* E */ 4, /* F */ 5, /* G */ 7,
};

// Quarter notes of each duration letter.
struct duration_letter {
    char letter;
    double quarter_notes;
};
constexpr std::array<duration_letter, 7> duration_letters = {{
    {'d', 8},      // double whole note
    {'w', 4},      // whole note
    {'h', 2},      // half note
    {'q', 1},      // quarter note
    {'e', 0.5},    // eighth note
    {'s', 0.25},   // sixteenth note
    {'t', 0.125},  // thirty-second note
}};

constexpr std::string_view midi_delimiters = " \t\r\n";

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

struct pitch {
    sound_error status;
    bool rest;
    double freq;
};

// Reads the pitch at the start of a token and moves past its characters.
pitch read_pitch(const char*& at)
{
    const char first = *at;
    if (first == 'r' || first == 'R') {
        ++at;
        return {SE_NO_ERROR, true, 0};
    }
    int note = 0;
    if (is_digit(first)) {
        // Saturates: a long row of digits is simply out of range.
        for (; is_digit(*at); ++at) note = std::min(note * 10 + (*at - '0'), highest_midi_note + 1);
    } else if (lower(first) >= 'a' && lower(first) <= 'g') {
        ++at;
        note = letter_semitones[lower(first) - 'a'];
        if (*at == '#') {
            note += 1;
            ++at;
        } else if (*at == 'b') {
            note -= 1;
            ++at;
        }
        if (!is_digit(*at)) return {SE_INVALID_NOTE, false, 0};
        note += 12 * (*at - '0' + 1);
        ++at;
    } else {
        return {SE_INVALID_NOTE, false, 0};
    }
    if (note < lowest_midi_note || note > highest_midi_note) return {SE_INVALID_MIDI, false, 0};
    return {SE_NO_ERROR, false, midi_note_frequency(note)};
}

// Adds the length of one duration item (letter, optional ".", optional "3") at `at`.
sound_error read_duration_item(const char*& at, double bpm, double& length)
{
    const char letter = lower(*at++);
    for (const duration_letter& d : duration_letters) {
        if (d.letter != letter) continue;
        double q = d.quarter_notes;
        if (*at == '.') {
            q = q * 1.5;
            ++at;
        }
        if (*at == '3') {
            q = q * 2 / 3;
            ++at;
        }
        length += ((1000 * q) * 60) / bpm;
        return SE_NO_ERROR;
    }
    return SE_INVALID_NOTE;
}

// Writes "[token]" on a line of its own as the token's sound begins.
void echo_token(const char* token)
{
    const std::size_t size = std::strlen(token) + 4;
    char* line = static_cast<char*>(std::malloc(size));
    if (line == nullptr) {
        echo_with_sound("[");
        echo_with_sound(token);
        echo_with_sound("]\n");
        return;
    }
    (void)std::snprintf(line, size, "[%s]\n", token);  // the size fits
    echo_with_sound(line);
    std::free(line);
}

// Plays one token; gap is the working gap of the string.
sound_error play_token(const char* token, double bpm, double& gap)
{
    echo_token(token);
    const char* at = token;
    const pitch p = read_pitch(at);
    sound_error status = p.status;
    double length = 0;
    if (*at == '\0') {
        length = 60000 / bpm - gap;
    } else {
        while (status == SE_NO_ERROR && *at != '\0') status = read_duration_item(at, bpm, length);
    }
    if (gap >= length) {
        length = length + gap;
        gap = 0;
    }
    if (status != SE_NO_ERROR) return status;
    if (p.rest) return fill_buffer_or_file(0, length);
    status = fill_buffer_or_file(p.freq, length - gap);
    if (status == SE_NO_ERROR) status = fill_buffer_or_file(0, gap);
    return status;
}

// The next token of a string split in place: skips delimiters, ends the token with a NUL.
char* next_token(char*& rest)
{
    while (*rest != '\0' && midi_delimiters.find(*rest) != std::string_view::npos) ++rest;
    if (*rest == '\0') return nullptr;
    char* token = rest;
    while (*rest != '\0' && midi_delimiters.find(*rest) == std::string_view::npos) ++rest;
    if (*rest != '\0') *rest++ = '\0';
    return token;
}

}  // namespace

double midi_note_frequency(int n)
{
    return 440 * std::pow(2.0, (n - 69) / 12.0);
}

sound_error play_midi(double bpm, double gap_msec, const char* midi_string)
{
    const std::size_t size = std::strlen(midi_string) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) return SE_OUT_OF_MEMORY;
    std::memcpy(copy, midi_string, size);

    sound_error status = SE_NO_ERROR;
    double gap = gap_msec;
    char* rest = copy;
    for (char* token = next_token(rest); token != nullptr && status == SE_NO_ERROR; token = next_token(rest)) {
        status = play_token(token, bpm, gap);
    }
    std::free(copy);
    return status;
}

// ---- Morse code ---------------------------------------------------------------------------

namespace {

// Morse code of every character that has one. Letters, digits and the ITU punctuation
// follow Recommendation ITU-R M.1677-1; the rest are this tool's own.
struct morse_symbol {
    unsigned char character;
    const char* code;
};
// Five symbols a row.
// clang-format off
constexpr std::array<morse_symbol, 60> morse_table = {{
    // Letters
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},
    {'F', "..-."},  {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},
    {'K', "-.-"},   {'L', ".-.."},  {'M', "--"},    {'N', "-."},    {'O', "---"},
    {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},   {'S', "..."},   {'T', "-"},
    {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},  {'Y', "-.--"},
    {'Z', "--.."},
    // Digits
    {'1', ".----"}, {'2', "..---"}, {'3', "...--"}, {'4', "....-"}, {'5', "....."},
    {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."}, {'0', "-----"},
    // ITU punctuation
    {'.', ".-.-.-"},   // full stop
    {',', "--..--"},   // comma
    {'?', "..--.."},   // question mark
    {'/', "-..-."},    // fraction bar
    {'+', ".-.-."},    // cross, prosign AR
    {'=', "-...-"},    // double hyphen, prosign BT
    {':', "---..."},   // colon
    {'\'', ".----."},  // apostrophe
    {'-', "-....-"},   // hyphen
    {'(', "-.--."},    // left bracket
    {')', "-.--.-"},   // right bracket
    {'"', ".-..-."},   // inverted commas
    {'@', ".--.-."},   // commercial at
    // Punctuation outside the ITU code
    {'$', "...-..-"},
    {';', "-.-.-."},
    {'_', "..--.-"},
    {'!', "-.-.--"},   // prosign KW
    {'&', ".-..."},    // prosign AS
    // Prosigns written as symbols of this tool
    {'*', "...-.-"},   // SK
    {'^', "...-."},    // VE
    {'#', "-.-.-"},    // CT
    {'|', ".-.-"},     // AA
    {'%', "-.--."},    // KN
    // Control character: a one-second pause
    {'~', "~"},
}};
// clang-format on

constexpr const char* accented_e_code = "..-..";  // ITU accented E, UTF-8 "É" or "é"

const char* code_of(unsigned char character)
{
    for (const morse_symbol& symbol : morse_table) {
        if (symbol.character == character) return symbol.code;
    }
    return nullptr;
}

// FCC test count of a character that is no separator: letters 1, the rest 2, and the
// pause, the dit-long pause and the raw tone nothing.
int fcc_weight(unsigned char character)
{
    if (character >= 'A' && character <= 'Z') return 1;
    if (character == '~' || character == '`' || character == '\\') return 0;
    return 2;
}

// The running state of one Morse sending.
struct morse_sender {
    double freq;
    double c;  // one dit at the character speed
    double s;  // the unit of the spaces between characters and words
    double x;  // extra silence in every word gap
    sound_error status = SE_NO_ERROR;
    bool no_letter_gap = false;
    bool prev_separator = false;
    int pending_dits = 0;
};

void send(morse_sender& m, double freq, double msec)
{
    if (m.status == SE_NO_ERROR) m.status = fill_buffer_or_file(freq, msec);
}

void send_marks(morse_sender& m, const char* code)
{
    for (const char* mark = code; *mark != '\0'; ++mark) {
        switch (*mark) {
        case '.':
            send(m, m.freq, m.c);
            send(m, 0, m.c);
            break;
        case '-':
            send(m, m.freq, 3 * m.c);
            send(m, 0, m.c);
            break;
        case '~': send(m, 0, 1000); break;
        default: break;  // " " sends nothing
        }
    }
}

void flush_pending_dits(morse_sender& m)
{
    if (m.pending_dits > 0) send(m, m.freq, m.pending_dits * m.c);
    m.pending_dits = 0;
}

// Sends one character, starting at text[i]; returns the index of its last byte.
std::size_t send_character(morse_sender& m, const unsigned char* text, std::size_t i, std::int32_t* fcc_count)
{
    unsigned char byte = text[i];
    if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
    const char* code = "";
    bool separator = false;
    if (m.pending_dits > 0 && byte != '\\') flush_pending_dits(m);

    if (byte == '<') {
        m.no_letter_gap = true;
    } else if (byte == '>') {
        m.no_letter_gap = false;
        code = " ";
    } else if (byte == '`') {
        send(m, 0, m.c);
    } else if (byte == '\\') {
        m.pending_dits += 1;
    } else if (byte == 0xC3) {
        const unsigned char next = text[i + 1];
        if (next != '\0') ++i;
        if (next == 0x89 || next == 0xA9) {
            code = accented_e_code;
        } else {
            separator = true;
        }
    } else if (const char* found = code_of(byte); found != nullptr) {
        code = found;
    } else {
        separator = true;
    }

    // The count of the input form grows over every line; past the largest 32-bit count it
    // stays there instead of overflowing into negative counts.
    if (fcc_count != nullptr && !separator) {
        *fcc_count = std::int32_t(std::min<std::int64_t>(std::int64_t(*fcc_count) + fcc_weight(byte), INT32_MAX));
    }
    send_marks(m, code);
    if (!m.no_letter_gap && *code != '\0') send(m, 0, 3 * m.s - m.c);
    if (separator && !m.prev_separator) send(m, 0, 4 * m.s + m.x);
    m.prev_separator = separator;
    return i;
}

// The standard words. Of the dits that a word and the space after it last (50 for PARIS, 60
// for CODEX), the marks and the gaps inside its characters take 31 (PARIS: 11 + 5 + 7 + 3 + 5)
// or 41 (CODEX: 11 + 11 + 7 + 1 + 11); the other 19 are its spacing, four letter gaps of 3
// and one word gap of 7. Farnsworth timing shortens the 31 or 41 and gives the time saved to
// the 19. The extra word gap of "--wss" is counted in the word's dits and one more word gap.
struct standard_word {
    double dits;
    double marks_dits;
};
constexpr standard_word paris_word = {paris_word_dits, 31};
constexpr standard_word codex_word = {codex_word_dits, 41};
constexpr double spacing_dits = 19;
constexpr double word_gap_dits = 7;

}  // namespace

double dit_msec_for(double wpm, bool paris)
{
    return 60000 / ((paris ? paris_word_dits : codex_word_dits) * wpm);
}

morse_timing morse_timing_for(const morse_speed& speed)
{
    morse_timing timing {dit_msec_for(speed.wpm, speed.paris), speed.paris, 1, 0};
    if (speed.char_speed) timing.farnsworth_ratio = speed.wpm / *speed.char_speed;
    if (speed.word_speed < speed.wpm) {
        const double word_dits = (speed.paris ? paris_word : codex_word).dits;
        timing.extra_word_gap_msec = (word_dits + word_gap_dits) * timing.dit_msec * (speed.wpm / speed.word_speed - 1);
    }
    return timing;
}

sound_error play_code(double freq, const morse_timing& timing, std::int32_t* fcc_count, const char* morse_text)
{
    const double dit_msec = timing.dit_msec;
    const double k = (timing.paris ? paris_word : codex_word).marks_dits;
    morse_sender m {freq == -1 ? 750 : freq, dit_msec * timing.farnsworth_ratio, 0, timing.extra_word_gap_msec};
    m.s = dit_msec + (k * (dit_msec - m.c)) / spacing_dits;

    const auto* text = reinterpret_cast<const unsigned char*>(morse_text);
    for (std::size_t i = 0; text[i] != '\0' && m.status == SE_NO_ERROR; ++i) {
        i = send_character(m, text, i, fcc_count);
    }
    flush_pending_dits(m);
    return m.status;
}

void fcc_report(double elapsed_seconds, std::int32_t fcc_count)
{
    // A failed write shows in ferror(stderr), which the end of the run looks at.
    (void)std::fprintf(stderr, "Elapsed %.1f seconds\nFCC char count %d\nFCC wpm %.1f\n", elapsed_seconds, fcc_count,
                       fcc_count / 5.0 / (elapsed_seconds / 60));
}

fcc_tally start_fcc_tally()
{
    timeval start {};
    gettimeofday(&start, nullptr);
    return {0, start.tv_sec, start.tv_usec};
}

void report_fcc(const fcc_tally& tally)
{
    timeval end {};
    gettimeofday(&end, nullptr);
    const double elapsed = double(end.tv_sec - tally.start_seconds) +
                           0.000001 * double(end.tv_usec - tally.start_microseconds);
    fcc_report(elapsed, tally.count);
}
