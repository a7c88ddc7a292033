// play_code on arbitrary bytes: eight bytes of settings, then the Morse text.
// Writes into a capped stream: no device, and at most a few seconds of samples per input;
// every write past them fails, as on a full disk, so the write-failure paths are fuzzed too.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "memory_stream.h"
#include "patterns.h"

namespace {

constexpr std::size_t sound_bytes = 256 * 1024;

// A speed in the range the options allow, 5 to 60 words per minute, in quarters.
double speed(std::uint8_t byte)
{
    return 5 + (byte % 221) / 4.0;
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
    const double freq = default_freq ? -1 : 20 + (data[4] | unsigned(data[5]) << 8) % 19981;
    // The counter starts anywhere: the input form adds every line of a long input to it.
    std::int32_t fcc_count = 0;
    std::memcpy(&fcc_count, data + 4, 4);
    if (!(data[0] & 16)) fcc_count = 0;

    const morse_timing timing = morse_timing_for({wpm, paris, char_speed, word_speed});
    if (timing.farnsworth_ratio > 1) return 0;  // refused before any sending
    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);

    capped_stream sink(sound_bytes);
    std::FILE* wave_file = open_stream(sink, false);
    if (wave_file == nullptr) return 0;
    begin_wave_file(wave_file);
    play_code(freq, timing, counted ? &fcc_count : nullptr, text.c_str(), wave_file);
    finish_wave_file(wave_file);  // fails: the stream cannot move back to its header
    std::fclose(wave_file);
    return 0;
}
