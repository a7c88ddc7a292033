// play_midi on arbitrary bytes: two bytes of tempo, two of gap, then the MIDI string. It writes
// into a stream of memory that takes a few seconds of samples; every write past them fails, as on
// a full disk, so the write-failure paths are fuzzed too. What must hold:
// - each token is echoed once, as "[token]" on a line, in the order of the string (tokens split
//   here apart from the player), all of them when the string was played whole, else those up to
//   the one that failed;
// - the samples are whole, and the same as those of the string with every run of delimiters
//   written as one space: the tokens alone make the sound, whatever separates them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "patterns.h"
#include "sent.h"
#include "tool_run.h"

namespace {

constexpr std::size_t sound_bytes = 256 * 1024;
constexpr std::string_view delimiters = " \t\r\n";

unsigned field(const std::uint8_t* data, std::size_t at)
{
    return data[at] | unsigned(data[at + 1]) << 8;
}

// The tokens of a string, and the string with one space between them.
std::vector<std::string> tokens_of(std::string_view text)
{
    std::vector<std::string> tokens;
    for (std::size_t at = text.find_first_not_of(delimiters); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_of(delimiters, at), text.size());
        tokens.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

struct played {
    sound_error status;
    std::string samples;
    std::string out;
};

played play(double bpm, double gap_msec, const std::string& text)
{
    sent::sendings sink(sound_bytes);
    tool_run::clear_output();
    const sound_error status = play_midi(bpm, gap_msec, text.c_str());
    return {status, sink.samples(), tool_run::output()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tool_run::prepare("play-midi");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    // The ranges the options allow: 20 to 500 quarter notes per minute, in tenths; a gap of
    // 0 to 8 seconds, in eighths of a millisecond.
    const double bpm = 20 + (field(data, 0) % 4801) / 10.0;
    const double gap_msec = field(data, 2) / 8.0;
    // The player takes a C string: up to the first NUL.
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string midi_string = text.substr(0, text.find('\0'));
    const std::vector<std::string> tokens = tokens_of(midi_string);

    const played as_written = play(bpm, gap_msec, midi_string);
    std::string spaced;
    for (const std::string& token : tokens) spaced += token + " ";
    const played with_spaces = play(bpm, gap_msec, spaced);

    if (as_written.samples.size() % bytes_per_sample != 0) std::abort();
    if (as_written.status != with_spaces.status || as_written.samples != with_spaces.samples ||
        as_written.out != with_spaces.out) {
        std::abort();
    }
    std::string echoed;
    std::size_t count = 0;
    while (count < tokens.size() && echoed.size() < as_written.out.size()) echoed += "[" + tokens[count++] + "]\n";
    if (echoed != as_written.out) std::abort();
    if (as_written.status == SE_NO_ERROR && count != tokens.size()) std::abort();
    return 0;
}
