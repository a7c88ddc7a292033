// The lines of "-i" and "-I" through the whole tool, tweeq_main: eight bytes of settings, then
// the text of the input, which goes into a file that "-i" opens or that standard input reads
// from with "-I". The run is
//   tweeq -o FILE [-f F] [-g G] -b B (-w | --codex-wpm) W [-x X] [--wss S] [--fcc] [-e]
//         (-i TEXT | -I) (-m | -c)
// with every speed from 5 to 60 words per minute (a character speed below the word speed is
// refused by the input form), the tempo from 20 to 500, the gap from 0 to 255 ms. While the
// tool runs, the .wav file may grow to 256 KiB (tool_run.h): a long input ends with the write
// error of a full disk. After every run the exit status is 0 or 1, and the file is finished.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

std::string wave_path;
std::string text_path;

// A Morse speed from 5 to 60 words per minute, in quarters.
std::string speed(std::uint8_t byte)
{
    return std::to_string(5 + (byte % 221) / 4.0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // init_sound opens a device: the null device, which plays nothing.
    setenv("ALSOFT_DRIVERS", "null", 1);
    // The token echo and the echoed lines are noise here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    tool_run::prepare("text-input");
    wave_path = tool_run::work_dir + "/out.wav";
    text_path = tool_run::work_dir + "/text";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return 0;
    // Byte 0: MIDI or Morse, "-I" or "-i", "-e", "--fcc", CODEX, a character speed, a word
    // space speed, a frequency.
    const bool midi = data[0] & 1, standard_input = data[0] & 2, echo = data[0] & 4, fcc = data[0] & 8;
    const bool codex = data[0] & 16, farnsworth = data[0] & 32, word_space = data[0] & 64, freq = data[0] & 128;
    std::FILE* text = std::fopen(text_path.c_str(), "wb");
    if (text == nullptr || std::fwrite(data + 8, 1, size - 8, text) != size - 8 || std::fclose(text) != 0) {
        std::abort();
    }

    std::vector<std::string> args {"tweeq", "-o", wave_path};
    if (freq) args.insert(args.end(), {"-f", std::to_string(20 + (data[6] | unsigned(data[7]) << 8) % 19981)});
    args.insert(args.end(), {"-g", std::to_string(data[5]), "-b", std::to_string(20 + data[4] * 480 / 255)});
    args.insert(args.end(), {codex ? "--codex-wpm" : "-w", speed(data[1])});
    if (farnsworth) args.insert(args.end(), {"-x", speed(data[2])});
    if (word_space) args.insert(args.end(), {"--wss", speed(data[3])});
    if (fcc) args.emplace_back("--fcc");
    if (echo) args.emplace_back("-e");
    if (standard_input) {
        if (std::freopen(text_path.c_str(), "r", stdin) == nullptr) std::abort();
        args.emplace_back("-I");
    } else {
        args.insert(args.end(), {"-i", text_path});
    }
    args.emplace_back(midi ? "-m" : "-c");
    tool_run::run(args);
    tool_run::expect_finished_wave_file(wave_path);
    return 0;
}
