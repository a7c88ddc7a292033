// read_wav and then play_wav on arbitrary files, on OpenAL Soft's null device: the input is
// written to a file, read back and checked as read_wav_fuzzer does, and, where it is accepted,
// played (opening and closing the device around it, as a run does, so that each input starts
// with the device stream as a process does). The null device plays in
// real time: a file that would play for more than 20 ms, at the rate its header names, is only
// read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sound.h"
#include "wav_input.h"

namespace {

// The longest a file may play here.
constexpr std::uint64_t longest_play_msec = 20;

bool plays_for_long(const wave_header& header)
{
    if (header.sample_rate == 0) return false;  // refused before it plays
    const std::uint64_t frames = header.data_size / header.block_align;
    return frames * 1000 > longest_play_msec * std::uint64_t(header.sample_rate);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ALSOFT_DRIVERS", "null", 1);
    return wav_input::make_file("play");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wave_header header {};
    if (wav_input::read_back(data, size, header) != SE_NO_ERROR || plays_for_long(header)) return 0;

    sound_error status = init_sound();
    if (status == SE_NO_ERROR) status = play_wav(wav_input::path.c_str());
    close_sound();
    // The file was accepted: it plays, or its rate is refused, as no rate is (0) and as the tool's
    // own never is.
    if (status != SE_NO_ERROR && status != SE_INVALID_VALUE) std::abort();
    if (header.sample_rate == 0 && status != SE_INVALID_VALUE) std::abort();
    if (header.sample_rate == sample_rate && status != SE_NO_ERROR) std::abort();
    return 0;
}
