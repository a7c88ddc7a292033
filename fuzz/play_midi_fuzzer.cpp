// play_midi on arbitrary bytes: two bytes of tempo, two of gap, then the MIDI string.
// Writes into a capped stream: no device, and at most a few seconds of samples per input;
// every write past them fails, as on a full disk, so the write-failure paths are fuzzed too.
#include <cstdint>
#include <cstdio>
#include <string>

#include "memory_stream.h"
#include "patterns.h"

namespace {

constexpr std::size_t sound_bytes = 256 * 1024;

unsigned field(const std::uint8_t* data, std::size_t at)
{
    return data[at] | unsigned(data[at + 1]) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The token echo is noise here.
    return std::freopen("/dev/null", "w", stdout) == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    // The ranges the options allow: 20 to 500 quarter notes per minute, in tenths; a gap of
    // 0 to 8 seconds, in eighths of a millisecond.
    const double bpm = 20 + (field(data, 0) % 4801) / 10.0;
    const double gap_msec = field(data, 2) / 8.0;
    const std::string midi_string(reinterpret_cast<const char*>(data + 4), size - 4);

    capped_stream sink(sound_bytes);
    std::FILE* wave_file = open_stream(sink, false);
    if (wave_file == nullptr) return 0;
    begin_wave_file(wave_file);
    play_midi(bpm, gap_msec, midi_string.c_str(), wave_file);
    finish_wave_file(wave_file);  // fails: the stream cannot move back to its header
    std::fclose(wave_file);
    return 0;
}
