// play_code on arbitrary bytes: eight bytes of settings, then the Morse text. It writes into a
// stream of memory that takes a few seconds of samples; every write past them fails, as on a
// full disk, so the write-failure paths are fuzzed too. What must hold:
// - the samples are whole;
// - the text in capitals sends the same samples, with the same status and the same count of the
//   FCC tally: Morse code knows no case;
// - the tally only grows, and stops at the largest count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "patterns.h"
#include "sent.h"

namespace {

constexpr std::size_t sound_bytes = 256 * 1024;

// A speed in the range the options allow, 5 to 60 words per minute, in quarters.
double speed(std::uint8_t byte)
{
    return 5 + (byte % 221) / 4.0;
}

struct sent_code {
    sound_error status;
    std::string samples;
    std::int32_t count;
};

sent_code send(double freq, const morse_timing& timing, bool counted, std::int32_t count, const std::string& text)
{
    sent::sendings sink(sound_bytes);
    const sound_error status = play_code(freq, timing, counted ? &count : nullptr, text.c_str());
    return {status, sink.samples(), count};
}

std::string in_capitals(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return 0;
    // Byte 0: PARIS or CODEX, default tone or not, Farnsworth or not, counter or none.
    const bool paris = data[0] & 1, default_freq = data[0] & 2, farnsworth = data[0] & 4, counted = data[0] & 8;
    const double wpm = speed(data[1]);
    const std::optional<double> char_speed = farnsworth ? std::optional(speed(data[2])) : std::nullopt;
    const double word_speed = speed(data[3]);
    const double freq = default_freq ? -1.0 : double(20 + (data[4] | unsigned(data[5]) << 8) % 19981);
    // The counter starts anywhere: the input form adds every line of a long input to it.
    std::int32_t fcc_count = 0;
    std::memcpy(&fcc_count, data + 4, 4);
    if (!(data[0] & 16) || fcc_count < 0) fcc_count = 0;

    const morse_timing timing = morse_timing_for({wpm, paris, char_speed, word_speed});
    if (timing.farnsworth_ratio > 1) return 0;  // refused before any sending
    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);

    const sent_code as_written = send(freq, timing, counted, fcc_count, text);
    const sent_code capitals = send(freq, timing, counted, fcc_count, in_capitals(text));
    if (as_written.samples.size() % bytes_per_sample != 0) std::abort();
    if (as_written.status != capitals.status || as_written.samples != capitals.samples ||
        as_written.count != capitals.count) {
        std::abort();
    }
    if (as_written.count < fcc_count) std::abort();
    return 0;
}
