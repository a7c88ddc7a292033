// The whole argument loop, tweeq_main, on arbitrary argument vectors. The input is split into
// arguments at NUL bytes, and the run always begins with "-o <file>", so every sending goes
// into that file and never to the device. Left out, or made safe:
// - "--play" (it plays on the device, in real time) is dropped;
// - the path after "-i" is replaced by one of a few prepared inputs;
// - standard input is /dev/null, so "-I" reads an empty input and never waits;
// - an input with a repeat count above 1000 is skipped (silent repeats write nothing, so the
//   file's size limit would not stop them);
// - the file may grow to 256 KiB (RLIMIT_FSIZE, with SIGXFSZ ignored): past that every write
//   fails, as on a full disk, so no input writes more than about three seconds of samples.
// After every run the file must be a finished .wav file whose header describes it exactly.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sound.h"
#include "tweeq.h"

namespace {

constexpr rlim_t file_limit = 256 * 1024;
constexpr std::size_t max_arguments = 64;
constexpr std::int32_t max_repeats = 1000;

std::string work_dir;
std::string wave_path;
std::vector<std::string> inputs;  // what "-i" may open

void put(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
    std::fclose(file);
}

void remove_work_dir()
{
    for (const char* name : {"midi.txt", "morse.txt", "empty.txt", "long.txt", "out.wav"}) {
        unlink((work_dir + "/" + name).c_str());
    }
    rmdir((work_dir + "/dir").c_str());
    rmdir(work_dir.c_str());
}

void prepare_inputs()
{
    const char* tmp = std::getenv("TMPDIR");
    work_dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tweeq-fuzz-XXXXXX";
    if (mkdtemp(work_dir.data()) == nullptr) std::abort();
    std::atexit(remove_work_dir);
    wave_path = work_dir + "/out.wav";
    put(work_dir + "/midi.txt", "C4q D4e. r\nBb3h3 60\nX4q\n");
    put(work_dir + "/morse.txt", "CQ de <SOS> \xC3\xA9\n~`\\\\ 73\n");
    put(work_dir + "/empty.txt", "");
    std::string long_line;
    while (long_line.size() < 1500) long_line += "e t ";
    put(work_dir + "/long.txt", long_line + "\n");
    if (mkdir((work_dir + "/dir").c_str(), 0700) != 0) std::abort();
    inputs = {work_dir + "/midi.txt", work_dir + "/morse.txt", work_dir + "/empty.txt",
              work_dir + "/long.txt", work_dir + "/dir",       work_dir + "/missing.txt"};
}

// The arguments of one input, made safe as described at the top; false to skip the input.
bool arguments_of(const std::uint8_t* data, std::size_t size, std::vector<std::string>& args)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && args.size() < max_arguments) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view arg = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (arg == "--play") continue;
        if (!args.empty() && args.back() == "-i") {
            args.emplace_back(inputs[arg.empty() ? 0 : std::uint8_t(arg[0]) % inputs.size()]);
            continue;
        }
        if (!args.empty() && args.back() == "-r" && read_integer(arg) > max_repeats) return false;
        args.emplace_back(arg);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // init_sound opens a device: the null device, which plays nothing.
    setenv("ALSOFT_DRIVERS", "null", 1);
    // Texts, token echo and exit messages are noise here; "-I" reads an empty input.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    if (std::freopen("/dev/null", "r", stdin) == nullptr) return 1;
    const rlimit limit {file_limit, file_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    prepare_inputs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Set here, not in LLVMFuzzerInitialize: libFuzzer installs its own handler after that.
    static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    if (!ignored) std::abort();
    std::vector<std::string> args {"tweeq", "-o", wave_path};
    if (!arguments_of(data, size, args)) return 0;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int exit_status = tweeq_main(int(args.size()), argv.data());
    if (exit_status != 0 && exit_status != 1) std::abort();

    // Whatever the status, the file was finished: its header describes its length.
    std::FILE* file = std::fopen(wave_path.c_str(), "rb");
    if (file == nullptr) std::abort();
    std::array<unsigned char, wave_header_size> header {};
    const bool read = std::fread(header.data(), 1, header.size(), file) == header.size();
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fclose(file);
    if (!read || length < long(wave_header_size) || header != encode_wave_header(header_for_length(length))) {
        std::abort();
    }
    return 0;
}
