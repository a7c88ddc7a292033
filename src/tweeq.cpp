// The command-line driver: reads the arguments in order, acts on each, plays the final
// tone, and closes everything at the end of the run.
#include "tweeq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "patterns.h"
#include "process/interruption.h"
#include "process/status.h"
#include "sound/loss_watch.h"
#include "sound/sink.h"
#include "text.h"
#include "tweeq/files.h"
#include "tweeq/option_values.h"
#include "tweeq/run_settings.h"
#include "tweeq/sending.h"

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

// ---- Tones and .wav files ----------------------------------------------------------------

void play_tone(run_settings& rs)
{
    start_sound_on_first_need(rs);
    if (rs.status == SE_NO_ERROR) rs.status = play(rs.freq, rs.time_msec, rs.gap_msec, rs.repeats);
}

// Samples of "-p" still waiting for the device are heard first, then the file.
void play_wave_file(run_settings& rs, const char* path)
{
    start_sound_on_first_need(rs);
    if (rs.status != SE_NO_ERROR) return;
    rs.play_at_end = false;
    rs.status = play_wav_file(path);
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
    case when::no_wave_file: return output_file_descriptor() < 0;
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

// ---- The end of the run ------------------------------------------------------------------

// What is said on standard error of sound that was not all heard (see lost_sound_of_run).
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

// An interrupted run says nothing more: it ends by the signal (see main). Sound that was
// dropped on its way to being heard is no failure of the run's own, which goes on to its end,
// but it was not all heard: that is said on standard error.
void close_run(run_settings& rs)
{
    if (rs.status == SE_NO_ERROR) rs.status = wait_until_heard();
    write_waiting_texts();
    close_input(rs);
    close_wave_file(rs);
    const char* message = exit_message(rs.status);
    if (message != nullptr && interruption() == 0) (void)std::fputs(message, stdout);
    (void)std::fflush(stdout);
    const char* report = loss_report(lost_sound_of_run());
    if (report != nullptr && interruption() == 0) (void)std::fputs(report, stderr);
    close_output();
}

// Scripts learn of a failure from the exit status too, not only from the message; text that
// could not be written (a full disk behind standard output, or a standard output that was
// closed) is such a failure, and so is sound that was not heard.
int exit_status(const run_settings& rs)
{
    const bool sent = rs.status == SE_NO_ERROR || rs.status == SE_EXIT;
    const bool heard = lost_sound_of_run() == sound_loss::none;
    return sent && heard && !std::ferror(stdout) && !std::ferror(stderr) ? 0 : 1;
}

}  // namespace

std::vector<std::string_view> option_names()
{
    std::vector<std::string_view> names;
    for (const option_row& row : option_table) {
        for (const std::string_view name : row.names) {
            if (!name.empty() && std::ranges::find(names, name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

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
