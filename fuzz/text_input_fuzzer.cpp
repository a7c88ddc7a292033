// The lines of "-i" and "-I" through the whole tool, tweeq_main: nine bytes of settings, then
// the text of the input, which "-i" reads from a file or from a named pipe that a thread writes
// it into, or "-I" from standard input. The run is
//   tweeq -o FILE [-f F] [-g G] -b B (-w | --codex-wpm) W [-x X] [--wss S] [--fcc] [-e]
//         (-i TEXT | -i FIFO | -I) (-m | -c)
// with every speed from 5 to 60 words per minute (a character speed below the word speed is
// refused by the input form), the tempo from 20 to 500, the gap from 0 to 255 ms. While the
// tool runs, the .wav file may grow to 256 KiB (tool_run.h): a long input ends with the write
// error of a full disk.
// What the run must give is worked out in process first, through the tool's own synthesis: the
// input cut into pieces as documented (sent.h), each piece sent by play_midi or play_code into a
// stream of memory, each echoed as read. The .wav file holds exactly those samples, standard
// output exactly those tokens and echoes and then the exit message of the first failure, and the
// exit status says the same. Where the input nearly fills the file, the file's samples are the
// first of those, and the run fails with the write error or as the sending does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "patterns.h"
#include "sent.h"
#include "tool_run.h"

namespace {

std::string wave_path;
std::string text_path;
std::string fifo_path;

// A Morse speed from 5 to 60 words per minute, in quarters.
double speed(std::uint8_t byte)
{
    return 5 + (byte % 221) / 4.0;
}

// The text as the option value that the driver reads back exactly.
std::string option_value(double value)
{
    return std::to_string(value);
}

enum class source { file, standard_input, named_pipe };

// Writes the text into the named pipe once the tool has opened it for reading, until the run is
// over (a run that never opens it leaves the thread waiting for a reader, and then it gives up).
struct pipe_writer {
    std::atomic<bool> over {false};
    std::thread thread;

    void start(const std::string& text)
    {
        thread = std::thread([this, text] {
            int fd = -1;
            while ((fd = open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !over) {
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

// The settings of one run, from the first nine bytes.
struct settings {
    bool midi, echo, fcc, codex, farnsworth, word_space, freq_given;
    source from;
    double wpm, char_speed, word_speed, freq, gap, bpm;
};

settings settings_of(const std::uint8_t* data)
{
    settings s {};
    s.midi = data[0] & 1;
    s.echo = data[0] & 4;
    s.fcc = data[0] & 8;
    s.codex = data[0] & 16;
    s.farnsworth = data[0] & 32;
    s.word_space = data[0] & 64;
    s.freq_given = data[0] & 128;
    s.from = (data[0] & 2) != 0 ? source::standard_input : (data[8] & 1) != 0 ? source::named_pipe : source::file;
    s.wpm = speed(data[1]);
    s.char_speed = speed(data[2]);
    s.word_speed = speed(data[3]);
    const int whole_bpm = 20 + (data[4] * 480) / 255;
    s.bpm = whole_bpm;
    s.gap = data[5];
    s.freq = s.freq_given ? double(20 + (data[6] | unsigned(data[7]) << 8) % 19981) : -1.0;
    return s;
}

std::vector<std::string> arguments(const settings& s)
{
    std::vector<std::string> args {"tweeq", "-o", wave_path};
    if (s.freq_given) args.insert(args.end(), {"-f", option_value(s.freq)});
    args.insert(args.end(), {"-g", option_value(s.gap), "-b", option_value(s.bpm)});
    args.insert(args.end(), {s.codex ? "--codex-wpm" : "-w", option_value(s.wpm)});
    if (s.farnsworth) args.insert(args.end(), {"-x", option_value(s.char_speed)});
    if (s.word_space) args.insert(args.end(), {"--wss", option_value(s.word_speed)});
    if (s.fcc) args.emplace_back("--fcc");
    if (s.echo) args.emplace_back("-e");
    switch (s.from) {
    case source::file: args.insert(args.end(), {"-i", text_path}); break;
    case source::named_pipe: args.insert(args.end(), {"-i", fifo_path}); break;
    case source::standard_input: args.emplace_back("-I"); break;
    }
    args.emplace_back(s.midi ? "-m" : "-c");
    return args;
}

// What the run must give, sent in process; its standard output is what the model wrote there.
struct expected {
    sound_error status = SE_NO_ERROR;
    std::string samples;
    std::string out;
};

expected send_in_process(const settings& s, const std::string& text)
{
    expected e;
    // Room for more than the tool's file takes, so that what the tool wrote is a part of it.
    sent::sendings model(tool_run::file_limit + 65536);
    morse_speed speed_set {s.wpm, !s.codex, std::nullopt, s.wpm, false};
    if (s.farnsworth) speed_set.char_speed = s.char_speed;
    if (s.word_space) {
        speed_set.word_speed = s.word_speed;
        speed_set.word_speed_given = true;
    }
    const morse_timing timing = morse_timing_for(speed_set);
    tool_run::clear_output();
    if (!s.midi && timing.farnsworth_ratio > 1) e.status = SE_INVALID_OPTION;
    std::int32_t count = 0;
    for (const std::string& piece : sent::pieces(text)) {
        if (e.status != SE_NO_ERROR) break;
        const std::string sending = sent::as_sent(piece);
        e.status = s.midi ? play_midi(s.bpm, s.gap, sending.c_str())
                          : play_code(s.freq, timing, &count, sending.c_str());
        if (s.echo) (void)std::fwrite(piece.data(), 1, piece.size(), stdout);
    }
    e.samples = model.samples();
    e.out = tool_run::output();
    const char* message = exit_message(e.status);
    if (message != nullptr) e.out += message;
    return e;
}

void put_text(const std::uint8_t* data, std::size_t size)
{
    std::FILE* text = std::fopen(text_path.c_str(), "wb");
    if (text == nullptr || std::fwrite(data, 1, size, text) != size || std::fclose(text) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // init_sound opens a device: the null device, which plays nothing.
    setenv("ALSOFT_DRIVERS", "null", 1);
    tool_run::prepare("text-input");
    wave_path = tool_run::work_dir + "/out.wav";
    text_path = tool_run::work_dir + "/text";
    fifo_path = tool_run::work_dir + "/fifo";
    return mkfifo(fifo_path.c_str(), 0600) == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 9) return 0;
    const settings s = settings_of(data);
    const std::string text(reinterpret_cast<const char*>(data) + 9, size - 9);
    put_text(data + 9, size - 9);
    const expected e = send_in_process(s, text);

    if (s.from == source::standard_input && std::freopen(text_path.c_str(), "r", stdin) == nullptr) std::abort();
    pipe_writer writer;
    if (s.from == source::named_pipe) writer.start(text);
    std::vector<std::string> args = arguments(s);
    const tool_run::result r = tool_run::run(args);
    writer.finish();
    const std::string samples = tool_run::expect_finished_wave_file(wave_path);

    // The file has room for all the model sent, with a buffer's worth to spare: exactly that.
    const bool fits = wave_header_size + e.samples.size() + 8192 <= tool_run::file_limit;
    if (fits) {
        if (samples != e.samples || r.out != e.out) std::abort();
        return 0;
    }
    if (e.samples.compare(0, samples.size(), samples) != 0) std::abort();
    sound_error status = SE_NO_ERROR;
    if (!tool_run::ends_with_exit_message(r.out, status)) status = SE_NO_ERROR;
    if (status != e.status && status != SE_FILE_WRITE_ERROR) std::abort();
    return 0;
}
