// The whole argument loop, tweeq_main, on arbitrary argument vectors. The input's first byte
// chooses where the samples go, the rest is split into arguments at NUL bytes:
//   "-o" (or "--wav") and a new regular file, or one that holds something longer already; a
//   named pipe with a reader; a pipe by its /dev/fd name; /dev/full; a folder; a path in a folder
//   that does not exist; or no "-o" at all, and the sound goes to OpenAL Soft's null device.
// Made safe:
// - a path after a later "-o" or "--wav" (the first of a run to the device) is one in the folder of
//   the runs, finished like the others where it was opened;
// - the path after "-i" is one of a few prepared inputs, or a file or a named pipe that holds
//   bytes of the input; the path after "--play" one of a few prepared .wav files, or a file that
//   holds bytes of the input (the argument's second and third bytes count the bytes after it that
//   the file holds, NUL bytes and all; a .wav file that would play for longer than 20 ms is
//   replaced by a prepared one);
// - standard input is /dev/null, so "-I" reads an empty input and never waits;
// - the null device plays in real time: an input that could send it more than 150 ms of sound
//   (by a bound worked out from the arguments, below) is skipped, and so is one that repeats a
//   tone without samples more than 100000 times (silent repeats write nothing, so no size limit
//   would stop them); any other repeat count is taken;
// - while the tool runs, no file may grow past 256 KiB (see tool_run.h), and the reader of a
//   pipe stops reading there: every write beyond fails, as on a full disk.
// After every run the status is as documented (tool_run.h); a regular file is a finished .wav
// file of whole samples; what came through a pipe is the placeholder header and samples, and the
// run said that the file could not be finished (exit status 1). Where every argument is a setting,
// a tone, a MIDI string, a Morse text, "-e", "--fcc" or a help option, the run is also worked out
// in process through the tool's own synthesis (sent.h): into a file, the file holds exactly its
// samples, and standard output exactly its tokens, texts and exit message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "patterns.h"
#include "sent.h"
#include "sound.h"
#include "text.h"
#include "tool_run.h"
#include "tweeq.h"

namespace {

constexpr std::size_t max_arguments = 64;
// The most sound a run may send to the null device, which plays in real time.
constexpr double longest_device_msec = 150;
// The most repeats of a tone without samples (each is two calls of the sink that write nothing).
constexpr double most_empty_repeats = 100000;
// The longest a .wav file may play on the device.
constexpr std::uint64_t longest_play_msec = 20;

std::vector<std::string> inputs;              // what "-i" may open, before the two made of the argument
std::vector<std::string> wave_files;          // what "--play" may play, before the one made of the argument
std::map<std::string, std::string> contents;  // what each input holds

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
    header.byte_rate = rate * bytes_per_sample;
    if (!finished) header = header_for_length(std::uint64_t(unknown_riff_size) + 8);
    const auto encoded = encode_wave_header(header);
    std::string bytes(encoded.begin(), encoded.end());
    for (std::int16_t s : tone) {
        bytes += char(std::uint16_t(s) & 0xFF);
        bytes += char(std::uint16_t(s) >> 8);
    }
    return bytes;
}

void prepare_input(const std::string& name, const std::string& text)
{
    put(in_work_dir(name), text);
    inputs.push_back(in_work_dir(name));
    contents[in_work_dir(name)] = text;
}

void prepare_inputs()
{
    prepare_input("midi.txt", "C4q D4e. r\nBb3h3 60\nX4q\n");
    prepare_input("morse.txt", "CQ de <SOS> \xC3\xA9\n~`\\\\ 73\n");
    prepare_input("empty.txt", "");
    std::string long_line;
    while (long_line.size() < 1500) long_line += "e t ";
    prepare_input("long.txt", long_line + "\n");
    if (mkdir(in_work_dir("dir").c_str(), 0700) != 0) std::abort();
    inputs.push_back(in_work_dir("dir"));
    inputs.push_back(in_work_dir("missing.txt"));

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
    if (mkfifo(in_work_dir("input-fifo").c_str(), 0600) != 0) std::abort();
}

// ---- Outputs

enum class output_kind { new_file, longer_file, named_pipe, pipe, full_device, folder, missing_folder, device };
constexpr std::array all_kinds = {output_kind::new_file,       output_kind::longer_file, output_kind::named_pipe,
                                  output_kind::pipe,           output_kind::full_device, output_kind::folder,
                                  output_kind::missing_folder, output_kind::device};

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
    case output_kind::device: break;
    }
}

// What the output holds after a run with that exit status; the samples of a regular file.
std::string check_output(output& out, int exit_status)
{
    switch (out.kind) {
    case output_kind::new_file:
    case output_kind::longer_file: return tool_run::expect_finished_wave_file(out.path);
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
    case output_kind::device: break;
    }
    return {};
}

// ---- Inputs made of an argument

// Writes the text into the named pipe of "-i" once the tool has opened it for reading, until
// the run is over (a run that never opens it leaves the thread waiting for a reader).
struct pipe_writer {
    std::atomic<bool> over {false};
    std::thread thread;

    void start(const std::string& path, const std::string& text)
    {
        thread = std::thread([this, path, text] {
            int fd = -1;
            while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !over) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (fd < 0) return;
            // At most 64 KiB: the pipe takes all of it at once, read or not. A run that closes the
            // pipe unread fails the write (SIGPIPE is ignored), and that is no fault.
            if (fcntl(fd, F_SETFL, 0) != 0) std::abort();
            [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
            close(fd);
        });
    }
    void finish()
    {
        over = true;
        if (thread.joinable()) thread.join();
    }
};

// Whether a file that read_wav takes would play on the device for longer than the longest.
bool plays_for_long(const std::string& path)
{
    wave_header header {};
    std::int16_t* samples = nullptr;
    const sound_error status = read_wav(path.c_str(), header, samples);
    std::free(samples);
    if (status != SE_NO_ERROR || header.sample_rate == 0) return false;
    const std::uint64_t frames = header.data_size / header.block_align;
    return frames * 1000 > longest_play_msec * std::uint64_t(header.sample_rate);
}

// The runs's arguments after the output, made safe as described at the top; the text of a named
// pipe that "-i" may open.
struct run_arguments {
    std::vector<std::string> args;
    std::string pipe_text;
    bool uses_pipe = false;
};

// The bytes of a file made of the input: the argument's second and third bytes give their
// count, and they are the bytes that follow the argument, NUL bytes and all.
std::string made_of(std::string_view arg, std::string_view& rest)
{
    const std::size_t count = (arg.size() > 1 ? std::uint8_t(arg[1]) : 0) |
                              (arg.size() > 2 ? std::size_t(std::uint8_t(arg[2])) << 8 : 0);
    std::string bytes(rest.substr(0, std::min(count, rest.size())));
    rest.remove_prefix(bytes.size());
    return bytes;
}

std::string input_path(std::string_view arg, std::string_view& rest, run_arguments& run)
{
    const std::uint8_t choice = arg.empty() ? 0 : std::uint8_t(arg[0]);
    const std::size_t k = choice % (inputs.size() + 2);
    if (k < inputs.size()) return inputs[k];
    const std::string text = made_of(arg, rest);
    if (k == inputs.size()) {
        put(in_work_dir("fuzzed.txt"), text);
        contents[in_work_dir("fuzzed.txt")] = text;
        return in_work_dir("fuzzed.txt");
    }
    run.uses_pipe = true;
    run.pipe_text = text;
    contents[in_work_dir("input-fifo")] = text;
    return in_work_dir("input-fifo");
}

std::string wave_path(std::string_view arg, std::string_view& rest)
{
    const std::uint8_t choice = arg.empty() ? 0 : std::uint8_t(arg[0]);
    const std::size_t k = choice % (wave_files.size() + 1);
    if (k < wave_files.size()) return wave_files[k];
    put(in_work_dir("fuzzed.wav"), made_of(arg, rest));
    return plays_for_long(in_work_dir("fuzzed.wav")) ? wave_files[0] : in_work_dir("fuzzed.wav");
}

void arguments_of(std::string_view rest, run_arguments& run)
{
    std::vector<std::string>& args = run.args;
    while (!rest.empty() && args.size() < max_arguments) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view arg = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (args.back() == "-i") {
            args.emplace_back(input_path(arg, rest, run));
        } else if (args.back() == "--play") {
            args.emplace_back(wave_path(arg, rest));
        } else if (args.back() == "-o" || args.back() == "--wav") {
            args.emplace_back(in_work_dir("chosen.wav"));
        } else {
            args.emplace_back(arg);
        }
    }
}

// ---- What the run sends

// The run as its arguments make it, option by option as the driver takes them: the settings, an
// upper bound of the sound it sends to the device, the repeats of tones without samples, and, as
// long as every argument is one of those it knows, the status and what it sends into `sink`.
struct model {
    sent::sendings* sink = nullptr;  // none: only the bounds
    bool to_device = false;
    bool exact = true;
    sound_error status = SE_NO_ERROR;
    double freq = -1, time_msec = 200, gap_msec = 50, bpm = 120;
    std::int32_t repeats = 1;
    morse_speed morse;
    bool play_at_end = true;
    std::string input;  // what the open text input holds
    bool input_open = false;
    double device_msec = 0;
    double empty_repeats = 0;
};

// Quarter notes of each length letter, at most.
double quarters_of(char c)
{
    switch (c) {
    case 'd': return 8;
    case 'w': return 4;
    case 'h': return 2;
    case 'q': return 1;
    case 'e': return 0.5;
    case 's': return 0.25;
    case 't': return 0.125;
    default: return 0;
    }
}

// At most how long a MIDI string plays: every token's length letters (after its first byte, the
// pitch), dotted, or a quarter, and the gap.
double midi_bound(std::string_view text, double bpm, double gap)
{
    double msec = 0;
    std::size_t at = text.find_first_not_of(" \t\r\n");
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        double q = 0, last = 0;
        for (std::size_t k = at + 1; k < end; ++k) {
            if (text[k] == '.') q += last / 2;
            last = quarters_of(text[k]);
            q += last;
        }
        msec += (q == 0 ? 1 : q) * 60000 / bpm + gap;
        at = text.find_first_not_of(" \t\r\n", end);
    }
    return msec;
}

void tone(model& m, double repeats_of_tone)
{
    if (m.to_device) m.device_msec += repeats_of_tone * (m.time_msec + m.gap_msec);
    if (segment_samples(m.time_msec).total_samples == 0 && segment_samples(m.gap_msec).total_samples == 0) {
        m.empty_repeats += repeats_of_tone;
    }
    if (m.sink != nullptr && m.status == SE_NO_ERROR) {
        m.status = play(m.freq, m.time_msec, m.gap_msec, m.repeats);
    }
}

void midi(model& m, std::string_view text)
{
    if (m.to_device) m.device_msec += midi_bound(text, m.bpm, m.gap_msec);
    if (m.sink != nullptr && m.status == SE_NO_ERROR) {
        m.status = play_midi(m.bpm, m.gap_msec, std::string(text).c_str());
    }
    m.play_at_end = false;
}

void morse(model& m, std::string_view text)
{
    // Morse code is not bounded here: it goes to the device only where it sends nothing.
    if (m.to_device && text.find_first_not_of(" \t\r\n<>") != std::string_view::npos) {
        m.device_msec = std::numeric_limits<double>::infinity();
    }
    const morse_timing timing = morse_timing_for(m.morse);
    if (m.sink != nullptr && m.status == SE_NO_ERROR) {
        std::int32_t count = 0;
        m.status = timing.farnsworth_ratio > 1 ? SE_INVALID_WPM
                                               : play_code(m.freq, timing, &count, std::string(text).c_str());
    }
    m.play_at_end = false;
}

bool in_range(double value, double low, double high)
{
    return value >= low && value <= high;
}

void set_status(model& m, bool valid, sound_error refusal)
{
    if (!valid && m.status == SE_NO_ERROR) m.status = refusal;
}

// A help option: its text, and the run ends.
bool help(model& m, const std::string& arg)
{
    static const std::map<std::string, void (*)()> texts = {
        {"--midi-help", midi_help},
        {"--morse-help", morse_help},
        {"--version", version},
        {"-v", version},
        {"--help", usage},
        {"-h", usage},
        {"--man-page", man_page_source},
        {"--man_page", man_page_source},
        {"--license", license},
    };
    const auto text = texts.find(arg);
    if (text == texts.end()) return false;
    if (m.sink != nullptr && m.status == SE_NO_ERROR) text->second();
    set_status(m, false, SE_EXIT);
    return true;
}

// One setting that takes a value; false for an argument that is none.
bool setting(model& m, const std::string& arg, const std::string& value)
{
    const double v = read_number(value);
    if (arg == "-f") {
        m.freq = v;
        set_status(m, in_range(v, 20, 20000), SE_INVALID_FREQUENCY);
    } else if (arg == "-t" || arg == "-g") {
        (arg == "-t" ? m.time_msec : m.gap_msec) = v;
        set_status(m, v >= 0 && std::isfinite(v), arg == "-t" ? SE_INVALID_TIME : SE_INVALID_GAP);
    } else if (arg == "-r") {
        m.repeats = read_integer(value);
        set_status(m, m.repeats >= 0, SE_INVALID_REPEATS);
    } else if (arg == "-b") {
        m.bpm = v;
        set_status(m, in_range(v, 20, 500), SE_INVALID_BPM);
    } else if (arg == "-w" || arg == "--paris-wpm" || arg == "--codex-wpm") {
        m.morse.wpm = v;
        if (!m.morse.word_speed_given) m.morse.word_speed = v;
        m.morse.paris = arg != "--codex-wpm";
        set_status(m, in_range(v, 5, 60), SE_INVALID_WPM);
    } else if (arg == "-x" || arg == "--farnsworth") {
        m.morse.char_speed = v;
        set_status(m, in_range(v, 5, 60), SE_INVALID_WPM);
    } else if (arg == "--wss") {
        m.morse.word_speed = v;
        m.morse.word_speed_given = true;
        set_status(m, in_range(v, 5, 60), SE_INVALID_WPM);
    } else {
        return false;
    }
    return true;
}

// The arguments from `first` on, as the driver acts on them, until the first failure.
void walk(model& m, const std::vector<std::string>& args, std::size_t first)
{
    for (std::size_t k = first; k < args.size() && m.status == SE_NO_ERROR; ++k) {
        const std::string& arg = args[k];
        const bool value_follows = k + 1 < args.size();
        if (value_follows && setting(m, arg, args[k + 1])) {
            ++k;
        } else if (arg == "-p") {
            tone(m, m.repeats);
        } else if (arg == "-m" && value_follows) {
            midi(m, args[++k]);
        } else if (arg == "-c" && value_follows) {
            morse(m, args[++k]);
        } else if (arg != "--fcc" && arg != "-e" && !help(m, arg)) {
            // What the model leaves to the checks that hold for every run: the bounds only.
            m.exact = false;
            if ((arg == "-m" || arg == "-c") && m.input_open) {
                if (arg == "-m") midi(m, m.input);
                if (arg == "-c") morse(m, m.input);
            } else if (arg == "-i" && value_follows) {
                m.input = contents[args[++k]];
                m.input_open = true;
            } else if (arg == "-I") {
                m.input.clear();
                m.input_open = true;
            } else if (arg == "--play" && value_follows) {
                m.device_msec += double(longest_play_msec) + 8;  // prepared ones last up to 27 ms
                m.play_at_end = false;
                ++k;
            } else if (arg == "-o" || arg == "--wav") {
                ++k;  // a second output fails, or the first of a run to the device writes
            } else {
                return;  // no option: the run ends here
            }
        }
    }
    if (m.status == SE_NO_ERROR && m.play_at_end) tone(m, m.repeats);
}

// What a run into a file must give where every argument is known: its samples and its output.
struct expected {
    bool exact = false;
    std::string samples;
    std::string out;
};

expected work_out(const std::vector<std::string>& args)
{
    expected e;
    sent::sendings sink(tool_run::file_limit + 65536);
    model m;
    m.sink = &sink;
    tool_run::clear_output();
    walk(m, args, 3);
    e.exact = m.exact;
    e.samples = sink.samples();
    e.out = tool_run::output();
    const char* message = exit_message(m.status);
    if (message != nullptr) e.out += message;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // init_sound opens a device: the null device, which plays nothing.
    setenv("ALSOFT_DRIVERS", "null", 1);
    // "-I" reads an empty input.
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
    out.kind = all_kinds[data[0] & 7];
    run_arguments run;
    run.args = {"tweeq", (data[0] & 8) != 0 ? "--wav" : "-o", ""};
    if (out.kind == output_kind::device) run.args.resize(1);
    arguments_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), run);

    model bounds;
    bounds.to_device = out.kind == output_kind::device;
    walk(bounds, run.args, out.kind == output_kind::device ? 1 : 3);
    if (bounds.device_msec > longest_device_msec || bounds.empty_repeats > most_empty_repeats) return 0;
    const bool into_file = out.kind == output_kind::new_file || out.kind == output_kind::longer_file;
    const expected e = into_file ? work_out(run.args) : expected {};

    open_output(out);
    if (out.kind != output_kind::device) run.args[2] = out.path;
    pipe_writer writer;
    if (run.uses_pipe) writer.start(in_work_dir("input-fifo"), run.pipe_text);
    unlink(in_work_dir("chosen.wav").c_str());
    const tool_run::result r = tool_run::run(run.args);
    writer.finish();
    const std::string samples = check_output(out, r.exit_status);
    struct stat chosen {};
    if (stat(in_work_dir("chosen.wav").c_str(), &chosen) == 0)
        tool_run::expect_finished_wave_file(in_work_dir("chosen.wav"));

    // The file has room for all that was worked out, with a buffer's worth to spare: exactly that.
    if (e.exact && wave_header_size + e.samples.size() + 8192 <= tool_run::file_limit) {
        if (samples != e.samples || r.out != e.out) std::abort();
    }
    return 0;
}
