#include "tweeq/sending.h"

#include <stdio.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "patterns.h"
#include "process/interruption.h"
#include "process/status.h"
#include "sound/sink.h"
#include "tweeq/files.h"
#include "tweeq/run_settings.h"

void start_sound_on_first_need(run_settings& rs)
{
    if (!rs.need_init) return;
    rs.status = start_sound();
    rs.need_init = false;
}

void flush_and_wait(run_settings& rs)
{
    if (rs.status == SE_NO_ERROR) rs.status = flush_sound();
}

namespace {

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
    write_waiting_texts();
    // Text for standard output and error is checked once, by ferror at the end (exit_status).
    (void)std::fwrite(t.line.data(), 1, t.length, stdout);
    (void)std::fflush(stdout);
}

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
    case text_kind::midi: return play_midi(rs.bpm, rs.gap_msec, text);
    case text_kind::morse: return play_code(rs.freq, s.timing, &s.fcc.count, text);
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

// Each text is sent and heard before the next one is read.
void send_texts(run_settings& rs, sending& s, texts& t)
{
    for (const char* text; rs.status == SE_NO_ERROR && (text = next_text(rs, t)) != nullptr;) {
        rs.status = send_text(rs, s, text);
        flush_and_wait(rs);
        // A line of the input is heard before the next is read, which may take as long as whoever
        // types it likes.
        if (t.from_input && rs.status == SE_NO_ERROR) rs.status = wait_until_heard();
        echo_text(rs, t);
    }
}

// One sending: the sound started, what the texts need from the settings taken once, the texts,
// and what is said of them all at the end.
void send_all(run_settings& rs, text_kind kind, texts& t)
{
    start_sound_on_first_need(rs);
    sending s = begin_sending(rs, kind, t);
    send_texts(rs, s, t);
    end_sending(rs, s);
    rs.play_at_end = false;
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

}  // namespace

void send_string(run_settings& rs, text_kind kind, const char* text)
{
    texts t {text};
    send_all(rs, kind, t);
}

void send_input(run_settings& rs, text_kind kind)
{
    texts t = input_lines();
    end_reads_on_interruption(fileno(rs.input_file));
    send_all(rs, kind, t);
    finish_input(rs);
}
