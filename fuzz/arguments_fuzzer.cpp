// The whole argument loop, tweeq_main, on arbitrary argument vectors. The input's first byte
// chooses where the samples go, the rest is split into arguments at NUL bytes, and the run
// always begins with "-o" (or "--wav") and that output:
//   a new regular file, or one that holds something longer already; a named pipe with a reader;
//   a pipe by its /dev/fd name; /dev/full; a folder; a path in a folder that does not exist.
// So every sending goes into the output and never to the device but "--play", which plays one
// of a few prepared .wav files on the null device (all of them short: it plays in real time).
// Made safe:
// - the path after "-i" is one of a few prepared inputs, the path after "--play" one of the
//   prepared .wav files;
// - standard input is /dev/null, so "-I" reads an empty input and never waits;
// - an input with a repeat count above 1000 is skipped (silent repeats write nothing, so the
//   file's size limit would not stop them);
// - while the tool runs, no file may grow past 256 KiB (see tool_run.h), and the reader of a
//   pipe stops reading there: every write beyond fails, as on a full disk.
// After every run the exit status is 0 or 1; a regular file is a finished .wav file whose
// header describes it exactly; what came through a pipe is the placeholder header and samples,
// and the run said that the file could not be finished (exit status 1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sound.h"
#include "tool_run.h"
#include "tweeq.h"

namespace {

constexpr std::size_t max_arguments = 64;
constexpr std::int32_t max_repeats = 1000;

std::vector<std::string> inputs;      // what "-i" may open
std::vector<std::string> wave_files;  // what "--play" may play

void put(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) std::abort();
}

std::string in_work_dir(const std::string& name)
{
    return tool_run::work_dir + "/" + name;
}

// A .wav file of a 440 Hz tone of msec at the tool's rate, its header naming `rate`, with the
// sizes the writer gives such a file, or with the placeholder of a file cut off while written.
std::string wave_bytes(double msec, std::uint32_t rate, bool finished)
{
    const segment_size size = segment_samples(msec);
    std::vector<std::int16_t> tone(size.total_samples);
    write_data(tone.data(), 440, size.ramp_samples, size.total_samples, 0, size.total_samples);
    wave_header header = header_for_length(wave_header_size + bytes_per_sample * tone.size());
    header.sample_rate = rate;
    if (!finished) header = header_for_length(std::uint64_t(unknown_riff_size) + 8);
    const auto encoded = encode_wave_header(header);
    std::string bytes(encoded.begin(), encoded.end());
    for (std::int16_t s : tone) {
        bytes += char(std::uint16_t(s) & 0xFF);
        bytes += char(std::uint16_t(s) >> 8);
    }
    return bytes;
}

void prepare_inputs()
{
    put(in_work_dir("midi.txt"), "C4q D4e. r\nBb3h3 60\nX4q\n");
    put(in_work_dir("morse.txt"), "CQ de <SOS> \xC3\xA9\n~`\\\\ 73\n");
    put(in_work_dir("empty.txt"), "");
    std::string long_line;
    while (long_line.size() < 1500) long_line += "e t ";
    put(in_work_dir("long.txt"), long_line + "\n");
    if (mkdir(in_work_dir("dir").c_str(), 0700) != 0) std::abort();
    inputs = {in_work_dir("midi.txt"), in_work_dir("morse.txt"), in_work_dir("empty.txt"),
              in_work_dir("long.txt"), in_work_dir("dir"),       in_work_dir("missing.txt")};

    // 5 ms at the tool's rate, the same samples at 8000 Hz (27 ms), 5 ms of a file cut off while
    // written, one without samples, a stereo file (refused), and no .wav file at all.
    put(in_work_dir("short.wav"), wave_bytes(5, sample_rate, true));
    put(in_work_dir("rate.wav"), wave_bytes(5, 8000, true));
    put(in_work_dir("cut.wav"), wave_bytes(5, sample_rate, false));
    put(in_work_dir("silent.wav"), wave_bytes(0, sample_rate, true));
    std::string stereo = wave_bytes(5, sample_rate, true);
    stereo[22] = 2;
    put(in_work_dir("stereo.wav"), stereo);
    wave_files = {in_work_dir("short.wav"),  in_work_dir("rate.wav"),   in_work_dir("cut.wav"),
                  in_work_dir("silent.wav"), in_work_dir("stereo.wav"), in_work_dir("midi.txt"),
                  in_work_dir("dir"),        in_work_dir("missing.wav")};
    if (mkfifo(in_work_dir("fifo").c_str(), 0600) != 0) std::abort();
}

// ---- Outputs

enum class output_kind { new_file, longer_file, named_pipe, pipe, full_device, folder, missing_folder };
constexpr std::array all_kinds = {output_kind::new_file,      output_kind::longer_file, output_kind::named_pipe,
                                  output_kind::pipe,          output_kind::full_device, output_kind::folder,
                                  output_kind::missing_folder};

// The output of one run: its path, and for a pipe the reader that drains it in a thread of its
// own, until the run has closed it or 256 KiB have come (then it closes its end, and the run's
// writes fail).
struct output {
    output_kind kind = output_kind::new_file;
    std::string path;
    int read_end = -1;
    int write_end = -1;  // the fuzzer's own, so that the reader sees no end before the run's end
    std::string received;
    std::thread reader;
};

void drain(output& out)
{
    std::array<char, 65536> chunk {};
    while (out.received.size() < tool_run::file_limit) {
        const ssize_t n = read(out.read_end, chunk.data(), chunk.size());
        if (n <= 0) break;
        out.received.append(chunk.data(), std::size_t(n));
    }
    close(out.read_end);
}

void open_pipe(output& out)
{
    int ends[2];
    if (out.kind == output_kind::named_pipe) {
        out.path = in_work_dir("fifo");
        // Opened for reading without waiting for a writer, then for writing, which then finds
        // the reader; the reads wait for data from then on.
        ends[0] = open(out.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ends[1] = ends[0] < 0 ? -1 : open(out.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (ends[1] < 0 || fcntl(ends[0], F_SETFL, 0) != 0) std::abort();
    } else {
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        out.path = "/dev/fd/" + std::to_string(ends[1]);
    }
    out.read_end = ends[0];
    out.write_end = ends[1];
    out.reader = std::thread(drain, std::ref(out));
}

void open_output(output& out)
{
    switch (out.kind) {
    case output_kind::new_file:
        out.path = in_work_dir("out.wav");
        unlink(out.path.c_str());
        break;
    case output_kind::longer_file:
        out.path = in_work_dir("out.wav");
        put(out.path, std::string(100000, 'U'));
        break;
    case output_kind::named_pipe:
    case output_kind::pipe: open_pipe(out); break;
    case output_kind::full_device: out.path = "/dev/full"; break;
    case output_kind::folder: out.path = in_work_dir("dir"); break;
    case output_kind::missing_folder: out.path = in_work_dir("missing/out.wav"); break;
    }
}

// What the output holds after a run with that exit status.
void check_output(output& out, int exit_status)
{
    switch (out.kind) {
    case output_kind::new_file:
    case output_kind::longer_file: tool_run::expect_finished_wave_file(out.path); break;
    case output_kind::named_pipe:
    case output_kind::pipe: {
        close(out.write_end);
        out.reader.join();
        const auto placeholder = encode_wave_header(header_for_length(std::uint64_t(unknown_riff_size) + 8));
        const std::size_t compared = std::min(out.received.size(), placeholder.size());
        if (exit_status != 1 || std::memcmp(out.received.data(), placeholder.data(), compared) != 0) std::abort();
        break;
    }
    case output_kind::full_device:
    case output_kind::folder:
    case output_kind::missing_folder:
        if (exit_status != 1) std::abort();
        break;
    }
}

// ---- Arguments

// The arguments of one input after the output, made safe as described at the top; false to
// skip the input.
bool arguments_of(std::string_view rest, std::vector<std::string>& args)
{
    while (!rest.empty() && args.size() < max_arguments) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view arg = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::uint8_t choice = arg.empty() ? 0 : std::uint8_t(arg[0]);
        if (args.back() == "-i") {
            args.emplace_back(inputs[choice % inputs.size()]);
        } else if (args.back() == "--play") {
            args.emplace_back(wave_files[choice % wave_files.size()]);
        } else {
            if (args.back() == "-r" && read_integer(arg) > max_repeats) return false;
            args.emplace_back(arg);
        }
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
    tool_run::prepare("arguments");
    prepare_inputs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // Bits 0 to 2: the output; bit 3: "--wav" instead of "-o".
    output out;
    out.kind = all_kinds[(data[0] & 7) % all_kinds.size()];
    std::vector<std::string> args {"tweeq", (data[0] & 8) != 0 ? "--wav" : "-o", ""};
    if (!arguments_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), args)) return 0;
    open_output(out);
    args[2] = out.path;
    check_output(out, tool_run::run(args));
    return 0;
}
