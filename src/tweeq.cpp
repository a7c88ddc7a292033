// The command-line driver: reads the arguments in order, acts on each, plays the final
// tone, and closes everything at the end of the run.
#include "tweeq.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "patterns.h"
#include "sound/device_stream.h"
#include "sound/interruption.h"
#include "sound/status.h"
#include "sound/wave_file.h"
#include "sound/wave_format.h"
#include "sound/wave_playback.h"
#include "text.h"

// ---- Option values ------------------------------------------------------------------------

namespace {

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t skip_space(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

std::size_t skip_sign(std::string_view text, std::size_t at)
{
    return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

std::size_t skip_digits(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// Length of the longest prefix of text (after its white space) that is a decimal number:
// sign, digits with an optional decimal point, and an optional exponent.
std::size_t number_end(std::string_view text, std::size_t start)
{
    const std::size_t at = skip_sign(text, start);
    const std::size_t integer_end = skip_digits(text, at);
    std::size_t end = integer_end;
    if (end < text.size() && text[end] == '.') end = skip_digits(text, end + 1);
    const bool has_digits = integer_end > at || end > integer_end + 1;
    if (!has_digits) return start;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        const std::size_t exponent = skip_sign(text, end + 1);
        const std::size_t exponent_end = skip_digits(text, exponent);
        if (exponent_end > exponent) end = exponent_end;
    }
    return end;
}

}  // namespace

double read_number(std::string_view text)
{
    const std::size_t start = skip_space(text);
    const std::size_t end = number_end(text, start);
    if (end == start) return 0;
    // The prefix is plain decimal text, which the library converts exactly.
    const std::string number(text.substr(start, end - start));
    return std::strtod(number.c_str(), nullptr);
}

std::int32_t read_integer(std::string_view text)
{
    std::size_t at = skip_space(text);
    const bool negative = at < text.size() && text[at] == '-';
    at = skip_sign(text, at);
    std::int64_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::int64_t(1) << 32);
    }
    if (negative) value = -value;
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// ---- Settings options ---------------------------------------------------------------------

namespace {

void set_frequency(run_settings& rs, const char* value)
{
    rs.freq = read_number(value);
    if (!(rs.freq >= 20 && rs.freq <= 20000)) rs.status = SE_INVALID_FREQUENCY;
}

void set_time(run_settings& rs, const char* value)
{
    rs.time_msec = read_number(value);
    if (!(rs.time_msec >= 0 && std::isfinite(rs.time_msec))) rs.status = SE_INVALID_TIME;
}

void set_gap(run_settings& rs, const char* value)
{
    rs.gap_msec = read_number(value);
    if (!(rs.gap_msec >= 0 && std::isfinite(rs.gap_msec))) rs.status = SE_INVALID_GAP;
}

void set_repeats(run_settings& rs, const char* value)
{
    rs.repeats = read_integer(value);
    if (rs.repeats < 0) rs.status = SE_INVALID_REPEATS;
}

void set_tempo(run_settings& rs, const char* value)
{
    rs.bpm = read_number(value);
    if (!(rs.bpm >= 20 && rs.bpm <= 500)) rs.status = SE_INVALID_BPM;
}

bool valid_morse_speed(double value)
{
    return value >= 5 && value <= 60;
}

// "-w", "--paris-wpm" (standard word PARIS) and "--codex-wpm" (CODEX).
void set_word_speed(run_settings& rs, const char* text, bool paris)
{
    const double value = read_number(text);
    rs.morse.wpm = value;
    if (!rs.morse.word_speed_given) rs.morse.word_speed = value;
    rs.morse.paris = paris;
    if (!valid_morse_speed(value)) rs.status = SE_INVALID_WPM;
}

void set_char_speed(run_settings& rs, const char* value)
{
    rs.morse.char_speed = read_number(value);
    if (!valid_morse_speed(*rs.morse.char_speed)) rs.status = SE_INVALID_WPM;
}

void set_extra_word_space(run_settings& rs, const char* value)
{
    rs.morse.word_speed = read_number(value);
    rs.morse.word_speed_given = true;
    if (!valid_morse_speed(rs.morse.word_speed)) rs.status = SE_INVALID_WPM;
}

// ---- Files --------------------------------------------------------------------------------

// Whether descriptor fd is the open file `file` is: the same device and inode, a pipe
// included. The null device and its kin are shared harmlessly; a terminal is not.
bool is_same_file(int fd, const struct stat& file)
{
    struct stat other {};
    if (fd < 0 || fstat(fd, &other) != 0) return false;
    if (other.st_dev != file.st_dev || other.st_ino != file.st_ino) return false;
    return !S_ISCHR(file.st_mode) || isatty(fd);
}

bool is_wave_file(const run_settings& rs, int fd)
{
    struct stat file {};
    return rs.wave_file != nullptr && fstat(fd, &file) == 0 && is_same_file(fileno(rs.wave_file), file);
}

void open_input(run_settings& rs, const char* path)
{
    if (rs.input_file != nullptr) {
        rs.status = SE_FILE_ALREADY_OPEN_ERROR;
        return;
    }
    rs.input_file = std::fopen(path, "r");
    if (rs.input_file == nullptr) {
        rs.status = SE_INPUT_FILE_OPEN_ERROR;
    } else if (is_wave_file(rs, fileno(rs.input_file))) {
        // The file the samples go into would be read back as text.
        (void)std::fclose(rs.input_file);  // read only: nothing is lost
        rs.input_file = nullptr;
        rs.status = SE_INPUT_FILE_OPEN_ERROR;
    }
}

// Standard input is there when its descriptor is open for reading. A run started without
// it holds descriptor 0 with /dev/null opened for writing only (see main), which is no input.
bool standard_input_readable()
{
    const int flags = fcntl(fileno(stdin), F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

void use_standard_input(run_settings& rs)
{
    if (rs.input_file != nullptr) {
        rs.status = SE_FILE_ALREADY_OPEN_ERROR;
    } else if (!standard_input_readable() || is_wave_file(rs, fileno(stdin))) {
        rs.status = SE_INPUT_FILE_OPEN_ERROR;
    } else {
        rs.input_file = stdin;
    }
}

void close_input(run_settings& rs)
{
    if (rs.input_file != nullptr && rs.input_file != stdin) (void)std::fclose(rs.input_file);
    rs.input_file = nullptr;
}

// Whether the file open on fd is one the tool already writes text into or reads text from:
// its standard output or error, or the text input. Samples written there would be mixed
// with that text, or would replace the input before it is read.
bool is_in_use(const run_settings& rs, int fd)
{
    struct stat file {};
    if (fstat(fd, &file) != 0) return true;
    return is_same_file(STDOUT_FILENO, file) || is_same_file(STDERR_FILENO, file) ||
           (rs.input_file != nullptr && is_same_file(fileno(rs.input_file), file));
}

// Empties a regular file for the .wav header that begin_wave_file writes over its start: a
// longer file is cut to the header's length, a shorter one (a new file) is left as it is.
// Never cut to nothing: ext4 takes a file cut to nothing for one being replaced, and writes
// all of it out when it is closed, which holds up the end of a long run (most of a second
// after a minute of samples, an interrupted run too).
bool make_room_for_header(int fd, const struct stat& file)
{
    if (!S_ISREG(file.st_mode) || file.st_size <= static_cast<off_t>(wave_header_size)) return true;
    return ftruncate(fd, static_cast<off_t>(wave_header_size)) == 0;
}

// Opens path for writing, creating it or emptying it; a file in use is refused before
// anything in it changes, and so is a terminal, by whatever name: samples are no text to show.
std::FILE* open_for_writing(const run_settings& rs, const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat file {};
    const bool usable = !isatty(fd) && !is_in_use(rs, fd) && fstat(fd, &file) == 0 && make_room_for_header(fd, file);
    std::FILE* stream = usable ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) close(fd);
    return stream;
}

void open_wave_file(run_settings& rs, const char* path)
{
    rs.wave_file = open_for_writing(rs, path);
    if (rs.wave_file == nullptr) {
        rs.status = SE_OUTPUT_FILE_OPEN_ERROR;
    } else {
        rs.status = begin_wave_file(rs.wave_file);
    }
}

// A failure to finish the file is reported also after an informational option: the file
// that was asked for is not what it should be.
void close_wave_file(run_settings& rs)
{
    if (rs.wave_file == nullptr) return;
    const sound_error finished = finish_wave_file(rs.wave_file);
    if (rs.status == SE_NO_ERROR || (rs.status == SE_EXIT && finished != SE_NO_ERROR)) rs.status = finished;
    // finish_wave_file has flushed the file and checked it: the close writes nothing more.
    (void)std::fclose(rs.wave_file);
    rs.wave_file = nullptr;
}

// ---- Sending ------------------------------------------------------------------------------

// What is said on standard error of sound that was not all heard (see lost_sound).
const char* loss_report(sound_loss loss)
{
    switch (loss) {
    case sound_loss::none: return nullptr;
    case sound_loss::stalled:
        return "sound stalled: the sound server stopped taking it, and some may not have been heard\n";
    case sound_loss::dropped: return "sound lost: tweeq or the sound server was stopped while it played\n";
    }
    return nullptr;
}

void start_sound_on_first_need(run_settings& rs)
{
    if (!rs.need_init) return;
    rs.status = init_sound();
    rs.need_init = false;
}

void flush_and_wait(run_settings& rs)
{
    if (rs.status == SE_NO_ERROR) rs.status = play_buffers();
    if (rs.status == SE_NO_ERROR) rs.status = wait_for_buffers();
}

void play_tone(run_settings& rs)
{
    start_sound_on_first_need(rs);
    if (rs.status == SE_NO_ERROR) rs.status = play(rs.freq, rs.time_msec, rs.gap_msec, rs.repeats, rs.wave_file);
}

// The timing of a sending from the speed settings; a character speed below the word speed
// is refused with refusal.
morse_timing timing_of(run_settings& rs, sound_error refusal)
{
    const morse_timing timing = morse_timing_for(rs.morse);
    if (timing.farnsworth_ratio > 1) rs.status = refusal;
    return timing;
}

// What a MIDI or Morse sending sends: the one text of its string form, or each piece of a line
// of the text input in its input form. A read takes at most 1023 bytes, up to and including a
// line end. A longer line is sent in pieces of at most that much, each cut so that it splits no
// MIDI token and no character: after its last separator, or, where it has none, before a UTF-8
// character that its end would split. The rest begins the next piece. A NUL byte is a separator.
struct texts {
    const char* argument = nullptr;  // the string form's text, until it has been taken
    bool from_input = false;
    std::array<char, 1024> line {};  // the bytes read: the piece, then those carried into the next
    std::size_t read = 0;            // bytes in line
    std::size_t length = 0;          // bytes of the piece
    std::array<char, 1024> text {};  // the piece as it is sent, its NUL bytes separators
};

constexpr std::size_t piece_bytes = 1023;

texts input_lines()
{
    return {nullptr, true};
}

// What ends a MIDI token: the delimiters of a MIDI string but the line end, and a NUL byte, which
// stands for a space.
bool is_separator(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\0';
}

// The bytes of a UTF-8 character by its first byte; 1 for a byte that begins none.
std::size_t utf8_length(unsigned char first)
{
    if (first >= 0xF0 && first < 0xF8) return 4;
    if (first >= 0xE0) return first < 0xF0 ? 3 : 1;
    if (first >= 0xC0) return 2;
    return 1;
}

// Where a piece of a whole read that the line goes on after is cut: after its last separator;
// without one, before the UTF-8 character that its end would split; else at its end. A next byte
// that begins a token and a character of its own splits nothing.
std::size_t cut_of(const texts& t, int next)
{
    if (next == EOF || next == '\n' || is_separator(next)) return t.read;
    for (std::size_t at = t.read; at > 0; --at) {
        if (is_separator(t.line[at - 1])) return at;
    }
    for (std::size_t back = 1; back <= 3 && back < t.read; ++back) {
        const auto byte = static_cast<unsigned char>(t.line[t.read - back]);
        if ((byte & 0xC0) == 0x80) continue;  // within a character
        return utf8_length(byte) > back ? t.read - back : t.read;
    }
    return t.read;
}

// Reads on from the bytes carried, up to a line end, the end of the input, or 1023 bytes in all.
// fgets ends what it read with a NUL, and the line may hold NUL bytes of its own: the rest of
// the buffer is filled with another byte first, so that the last NUL is fgets's. Returns the
// byte that follows a whole read that ended without a line end, left unread.
int read_piece(std::FILE* input, texts& t)
{
    const auto from = t.line.begin() + std::ptrdiff_t(t.read);
    std::fill(from, t.line.end(), '\n');
    if (std::fgets(&*from, int(t.line.end() - from), input) == nullptr) return EOF;
    t.read = std::size_t(std::find(t.line.rbegin(), t.line.rend(), '\0').base() - t.line.begin()) - 1;
    if (t.read < piece_bytes || t.line[t.read - 1] == '\n') return EOF;
    const int next = std::getc(input);
    if (next != EOF) (void)std::ungetc(next, input);  // one byte pushed back always fits
    return next;
}

// The next piece of the input, or none. An interrupted run reads no further line, also when it
// was waiting for one.
const char* next_piece(run_settings& rs, texts& t)
{
    t.read -= t.length;
    std::memmove(t.line.data(), t.line.data() + t.length, t.read);
    t.length = 0;
    if (interruption() != 0) return nullptr;
    const int next = read_piece(rs.input_file, t);
    if (t.read == 0) return nullptr;
    t.length = t.line[t.read - 1] == '\n' ? t.read : cut_of(t, next);
    std::replace_copy(t.line.begin(), t.line.begin() + std::ptrdiff_t(t.length), t.text.begin(), '\0', ' ');
    t.text[t.length] = '\0';
    return t.text.data();
}

// The next text to send, or none.
const char* next_text(run_settings& rs, texts& t)
{
    if (!t.from_input) return std::exchange(t.argument, nullptr);
    return next_piece(rs, t);
}

// With "-e", each piece of the input is echoed once it has been sent, also a piece that failed,
// exactly as it was read: the pieces of a line together are the line.
void echo_text(const run_settings& rs, const texts& t)
{
    if (!t.from_input || !rs.echo || interruption() != 0) return;
    // The tokens of a line that failed before its end are written before it.
    write_waiting_echoes();
    // Text for standard output and error is checked once, by ferror at the end (exit_status).
    (void)std::fwrite(t.line.data(), 1, t.length, stdout);
    (void)std::fflush(stdout);
}

// The two kinds of text a sending sends: a MIDI string and Morse code.
enum class text_kind { midi, morse };

// What one sending keeps across its texts: for Morse code its timing and the FCC tally, which
// cover all texts, and so does the one report.
struct sending {
    text_kind kind;
    morse_timing timing {};
    fcc_tally fcc {};
};

// A character speed below the word speed is refused: in the string form with SE_INVALID_WPM,
// in the input form with SE_INVALID_OPTION.
sending begin_sending(run_settings& rs, text_kind kind, const texts& t)
{
    sending s {kind};
    switch (kind) {
    case text_kind::midi: break;
    case text_kind::morse:
        s.timing = timing_of(rs, t.from_input ? SE_INVALID_OPTION : SE_INVALID_WPM);
        s.fcc = start_fcc_tally();
        break;
    }
    return s;
}

sound_error send_text(run_settings& rs, sending& s, const char* text)
{
    switch (s.kind) {
    case text_kind::midi: return play_midi(rs.bpm, rs.gap_msec, text, rs.wave_file);
    case text_kind::morse: return play_code(rs.freq, s.timing, &s.fcc.count, text, rs.wave_file);
    }
    return SE_UNKNOWN;
}

void end_sending(const run_settings& rs, const sending& s)
{
    switch (s.kind) {
    case text_kind::midi: break;
    case text_kind::morse:
        if (rs.fcc) report_fcc(s.fcc);
        break;
    }
}

// Each text is heard before the next one is read.
void send_texts(run_settings& rs, text_kind kind, texts& t)
{
    start_sound_on_first_need(rs);
    sending s = begin_sending(rs, kind, t);
    for (const char* text; rs.status == SE_NO_ERROR && (text = next_text(rs, t)) != nullptr;) {
        rs.status = send_text(rs, s, text);
        flush_and_wait(rs);
        // A line of the input is heard before the next is read, which may take as long as whoever
        // types it likes.
        if (t.from_input && rs.status == SE_NO_ERROR) rs.status = play_out_sound();
        echo_text(rs, t);
    }
    end_sending(rs, s);
    rs.play_at_end = false;
}

// Samples of "-p" still waiting in the sample area are heard first, then the file.
void play_wave_file(run_settings& rs, const char* path)
{
    start_sound_on_first_need(rs);
    if (rs.status != SE_NO_ERROR) return;
    rs.play_at_end = false;
    rs.status = play_buffers();
    if (rs.status == SE_NO_ERROR) rs.status = play_wav(path);
    if (rs.status == SE_NO_ERROR) rs.status = wait_for_buffers();
}

// ---- The string and input forms -----------------------------------------------------------

void send_string(run_settings& rs, text_kind kind, const char* text)
{
    texts t {text};
    send_texts(rs, kind, t);
}

// The input is read to its end (or to the first failure) and then closed, unless it is
// standard input; a read error counts only when nothing failed before it.
void finish_input(run_settings& rs)
{
    end_reads_on_interruption(-1);
    if (interruption() != 0 && rs.status == SE_NO_ERROR) rs.status = SE_EXIT;
    if (rs.status == SE_NO_ERROR && std::ferror(rs.input_file)) rs.status = SE_FILE_READ_ERROR;
    close_input(rs);
}

void send_input(run_settings& rs, text_kind kind)
{
    texts t = input_lines();
    end_reads_on_interruption(fileno(rs.input_file));
    send_texts(rs, kind, t);
    finish_input(rs);
}

// ---- The option table ---------------------------------------------------------------------

void send_midi_string(run_settings& rs, const char* text)
{
    send_string(rs, text_kind::midi, text);
}

void send_morse_string(run_settings& rs, const char* text)
{
    send_string(rs, text_kind::morse, text);
}

void send_midi_input(run_settings& rs)
{
    send_input(rs, text_kind::midi);
}

void send_morse_input(run_settings& rs)
{
    send_input(rs, text_kind::morse);
}

void set_paris_speed(run_settings& rs, const char* value)
{
    set_word_speed(rs, value, true);
}

void set_codex_speed(run_settings& rs, const char* value)
{
    set_word_speed(rs, value, false);
}

void set_fcc(run_settings& rs)
{
    rs.fcc = true;
}

void set_echo(run_settings& rs)
{
    rs.echo = true;
}

// An informational option: its text, and the run ends quietly.
template <void (*text)()>
void show(run_settings& rs)
{
    text();
    rs.status = SE_EXIT;
}

// What an option's action is given: the run, and the value that follows the option (nullptr
// for an option without one).
using option_action = void (*)(run_settings& rs, const char* value);

template <void (*action)(run_settings&)>
void without_value(run_settings& rs, const char* /*value*/)
{
    action(rs);
}

// Whether an option takes the argument after it as its value. One that does matches only when
// an argument follows, and takes it whatever it looks like.
enum class value { none, follows };
// What must hold of the run for a row to match, beyond its name and its value.
enum class when { always, input_open, no_wave_file };

struct option_row {
    std::array<std::string_view, 2> names;  // one or two spellings
    value takes;
    when guard;
    option_action action;
};

// Tried in this order: the first row whose name, value and guard all hold acts, and an argument
// that no row takes is SE_INVALID_OPTION. Only rows of one name compete: the string form of "-m"
// and "-c" (a text follows) comes before its input form, so the input form is always the last
// argument.
// clang-format off
constexpr std::array option_table = std::to_array<option_row>({
    // names                        value           guard               action
    {{"-f"},                        value::follows, when::always,       set_frequency},
    {{"-t"},                        value::follows, when::always,       set_time},
    {{"-g"},                        value::follows, when::always,       set_gap},
    {{"-r"},                        value::follows, when::always,       set_repeats},
    {{"-p"},                        value::none,    when::always,       without_value<play_tone>},
    {{"-b"},                        value::follows, when::always,       set_tempo},
    {{"-m"},                        value::follows, when::always,       send_midi_string},
    {{"-m"},                        value::none,    when::input_open,   without_value<send_midi_input>},
    {{"--paris-wpm", "-w"},         value::follows, when::always,       set_paris_speed},
    {{"--codex-wpm"},               value::follows, when::always,       set_codex_speed},
    {{"--farnsworth", "-x"},        value::follows, when::always,       set_char_speed},
    {{"--wss"},                     value::follows, when::always,       set_extra_word_space},
    {{"--fcc"},                     value::none,    when::always,       without_value<set_fcc>},
    {{"-c"},                        value::follows, when::always,       send_morse_string},
    {{"-c"},                        value::none,    when::input_open,   without_value<send_morse_input>},
    {{"-i"},                        value::follows, when::always,       open_input},
    {{"--play"},                    value::follows, when::always,       play_wave_file},
    {{"-I"},                        value::none,    when::always,       without_value<use_standard_input>},
    {{"-e"},                        value::none,    when::always,       without_value<set_echo>},
    {{"-o", "--wav"},               value::follows, when::no_wave_file, open_wave_file},
    {{"--midi-help"},               value::none,    when::always,       without_value<show<midi_help>>},
    {{"--morse-help"},              value::none,    when::always,       without_value<show<morse_help>>},
    {{"--version", "-v"},           value::none,    when::always,       without_value<show<version>>},
    {{"--help", "-h"},              value::none,    when::always,       without_value<show<usage>>},
    {{"--man-page", "--man_page"},  value::none,    when::always,       without_value<show<man_page_source>>},
    {{"--license"},                 value::none,    when::always,       without_value<show<license>>},
});
// clang-format on

bool guard_holds(when guard, const run_settings& rs)
{
    switch (guard) {
    case when::always: return true;
    case when::input_open: return rs.input_file != nullptr;
    case when::no_wave_file: return rs.wave_file == nullptr;
    }
    return false;
}

// A row of one spelling leaves its second empty, which no argument matches (an empty one neither).
bool is_named(const option_row& row, std::string_view arg)
{
    return std::ranges::any_of(row.names, [arg](std::string_view name) { return !name.empty() && name == arg; });
}

bool matches(const option_row& row, std::string_view arg, bool value_follows, const run_settings& rs)
{
    return is_named(row, arg) && (row.takes == value::none || value_follows) && guard_holds(row.guard, rs);
}

// ---- The argument loop --------------------------------------------------------------------

// Acts on the argument at index by the first row of the option table that matches it; a row
// that takes a value moves the index onto it.
void act_on_argument(run_settings& rs, int argc, char* argv[], int& index)
{
    const std::string_view arg = argv[index];
    const bool value_follows = index + 1 < argc;
    for (const option_row& row : option_table) {
        if (!matches(row, arg, value_follows, rs)) continue;
        row.action(rs, row.takes == value::follows ? argv[++index] : nullptr);
        return;
    }
    rs.status = SE_INVALID_OPTION;
}

void play_final_tone(run_settings& rs)
{
    if (rs.status != SE_NO_ERROR || !rs.play_at_end) return;
    play_tone(rs);
    flush_and_wait(rs);
}

// An interrupted run says nothing more: it ends by the signal (see main). Sound that was
// dropped on its way to being heard is no failure of the run's own, which goes on to its end,
// but it was not all heard: that is said on standard error.
void close_run(run_settings& rs)
{
    if (rs.status == SE_NO_ERROR) rs.status = play_out_sound();
    write_waiting_echoes();
    close_input(rs);
    close_wave_file(rs);
    const char* message = exit_message(rs.status);
    if (message != nullptr && interruption() == 0) (void)std::fputs(message, stdout);
    (void)std::fflush(stdout);
    const char* report = loss_report(lost_sound());
    if (report != nullptr && interruption() == 0) (void)std::fputs(report, stderr);
    close_sound();
}

// Scripts learn of a failure from the exit status too, not only from the message; text that
// could not be written (a full disk behind standard output, or a standard output that was
// closed) is such a failure, and so is sound that was not heard.
int exit_status(const run_settings& rs)
{
    const bool sent = rs.status == SE_NO_ERROR || rs.status == SE_EXIT;
    const bool heard = lost_sound() == sound_loss::none;
    return sent && heard && !std::ferror(stdout) && !std::ferror(stderr) ? 0 : 1;
}

}  // namespace

int tweeq_main(int argc, char* argv[])
{
    run_settings rs;
    for (int index = 1; index < argc && rs.status == SE_NO_ERROR; ++index) {
        act_on_argument(rs, argc, argv, index);
        if (interruption() != 0 && rs.status == SE_NO_ERROR) rs.status = SE_EXIT;
    }
    play_final_tone(rs);
    close_run(rs);
    return exit_status(rs);
}
