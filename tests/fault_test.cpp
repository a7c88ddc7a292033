// Faults from outside the tool: a disk that fills up, inputs that cannot be read, a .wav file
// cut short, a closed standard stream, the process killed while it writes. In every case the
// run ends with its status and message, and nothing written before the fault is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "patterns.h"
#include "sound.h"
#include "support.h"

namespace {

// ---- What a .wav file holds ---------------------------------------------------------------

std::string header_of(const std::string& bytes)
{
    return bytes.substr(0, std::min<std::size_t>(bytes.size(), wave_header_size));
}

std::string finished_header(std::uint64_t file_length)
{
    const auto header = encode_wave_header(header_for_length(file_length));
    return std::string(header.begin(), header.end());
}

// The header of a file being written: its sizes say that its length is not known yet.
const std::string placeholder_header(
    "RIFF\x24\0\0\x80WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0"
    "\x02\0\x10\0data\0\0\0\x80",
    44);

// Samples that are the first samples of those expected: a file cut short by the fault.
const sample_match cut_short {.holds = extent::any_prefix};

// The first `count` samples of a tone of freq Hz lasting msec.
std::vector<std::int16_t> tone_samples(double freq, double msec, std::size_t count)
{
    const segment_size tone = segment_samples(msec);
    std::vector<std::int16_t> samples(std::min<std::uint64_t>(count, tone.total_samples));
    write_data(samples.data(), freq, tone.ramp_samples, tone.total_samples, 0, samples.size());
    return samples;
}

// Waits until the file at path is longer than `bytes`. The limit is only a guard against a
// tool that never writes.
void wait_until_longer(const std::string& path, off_t bytes)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat file {};
    while ((stat(path.c_str(), &file) != 0 || file.st_size <= bytes) && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether this program runs under valgrind (its preloaded library is mapped), which follows it
// into every run of the tool: valgrind itself cannot start under a tight limit (it writes files
// of its own at once, and takes more stack and address space than the tool).
bool under_valgrind()
{
    return read_file("/proc/self/maps").find("/vgpreload_") != std::string::npos;
}

}  // namespace

// ---- A disk that fills up -----------------------------------------------------------------

// The file may not grow past a limit, as on a disk that fills up during the run: the samples
// up to the limit stay, the header is written at the end and describes exactly them, and the
// run reports the write error. Where the limit is passed only by the samples still in the
// output buffer at the end of the run, the failure shows only when the file is finished.
TEST(FaultInjection, DiskThatFillsUpKeepsTheSamplesWrittenAndAFinishedHeader)
{
    const std::uint64_t limit = 102400;
    const auto tone_of_bytes = [](std::uint64_t file_bytes) {
        // A final tone (no gap) that would make the file file_bytes long.
        return std::to_string(double((file_bytes - wave_header_size) / bytes_per_sample) / samples_per_ms + 0.001);
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<segment> sent;
        std::string out;
        // clang-format off
    } cases[] = {
        {"the last samples do not fit", {"-g", "0", "-t", tone_of_bytes(limit + 100)},
         {{440, std::stod(tone_of_bytes(limit + 100))}}, "Error: SE_FILE_WRITE_ERROR\n"},
        {"a few thousand bytes do not fit", {"-g", "0", "-t", tone_of_bytes(limit + 3000)},
         {{440, std::stod(tone_of_bytes(limit + 3000))}}, "Error: SE_FILE_WRITE_ERROR\n"},
        {"most of the tone does not fit", {"-g", "0", "-t", "10000"}, {{440, 10000}}, "Error: SE_FILE_WRITE_ERROR\n"},
        {"the third note does not fit, the fourth is not read", {"-m", "C4q C4q C4q C4q"},
         {{note_hz(60), 450}, {0, 50}, {note_hz(60), 450}, {0, 50}, {note_hz(60), 450}},
         "[C4q]\n[C4q]\n[C4q]\nError: SE_FILE_WRITE_ERROR\n"},
    };
    // clang-format on
    tool_options full_disk;
    full_disk.file_size_limit = limit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> expected = expected_samples(c.sent);
        ASSERT_GT(wav_file_size(expected.size()), limit) << "the case fits on the disk";

        const capture_result run = capture_file(c.args, full_disk);
        EXPECT_EQ(run.tool.out, c.out);
        EXPECT_EQ(run.tool.err, "");
        EXPECT_EQ(run.tool.exit_status, 1);
        const std::string bytes = read_file(run.path);
        EXPECT_EQ(bytes.size(), limit);
        EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
        EXPECT_TRUE(holds_samples(samples_of(bytes, wave_header_size), expected, cut_short));
    }
}

// A limit at an odd size stops the file in the middle of a sample: the file is cut back to the
// whole samples before it, and the header describes them; none is half there.
TEST(FaultInjection, DiskThatFillsUpAtAnOddSizeLeavesWholeSamples)
{
    const std::vector<std::int16_t> tone = expected_samples({{440, 2000}, {0, 50}});
    for (const std::uint64_t limit : {45u, 47u, 1001u, 4097u, 100001u}) {
        SCOPED_TRACE(limit);
        if (limit < 1000 && under_valgrind()) continue;
        tool_options full_disk;
        full_disk.file_size_limit = limit;
        const capture_result run = capture_file({"-t", "2000"}, full_disk);
        EXPECT_EQ(run.tool.out, "Error: SE_FILE_WRITE_ERROR\n");
        EXPECT_EQ(run.tool.exit_status, 1);
        const std::string bytes = read_file(run.path);
        EXPECT_EQ(bytes.size(), limit - 1);
        EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
        EXPECT_TRUE(same_samples(samples_of(bytes, wave_header_size),
                                 std::vector<std::int16_t>(tone.begin(), tone.begin() + (limit - 45) / 2)));
    }
}

// ---- Inputs that cannot be read -----------------------------------------------------------

// Each fault comes after a tone has gone into the output file: the run stops with the fault's
// status, and the file is finished with that tone in it.
TEST(FaultInjection, UnreadableInputEndsTheRunAndKeepsWhatWasWritten)
{
    const std::string dir = temp_dir(), input_dir = dir + "/directory";
    std::filesystem::create_directory(input_dir);

    // A file the tool wrote, cut in the middle of its data chunk; and one whose header claims
    // more data than the file holds (the reader must refuse it before reserving that much).
    const capture_result tone_run = capture_file({"-t", "100"});
    EXPECT_EQ(tone_run.tool.exit_status, 0);
    const std::string written = read_file(tone_run.path);
    ASSERT_GT(written.size(), 1000u);
    write_file(dir + "/cut.wav", written.substr(0, written.size() / 2));
    std::string claims_more = written;
    // The data chunk's size: the header's last four bytes.
    for (std::size_t k = wave_header_size - 4; k < wave_header_size; ++k) claims_more[k] = '\xff';
    write_file(dir + "/claims_more.wav", claims_more);

    // A directory opens for reading here; what reading it as a .wav file gives depends on the
    // file system: no length (SE_INVALID_FILE_FORMAT) or no header (SE_FILE_READ_ERROR).
    const int directory_fd = open(input_dir.c_str(), O_RDONLY);
    ASSERT_GE(directory_fd, 0);
    const bool directory_has_length = lseek(directory_fd, 0, SEEK_END) >= off_t(wave_header_size);
    close(directory_fd);

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        bool close_stdin;
        // clang-format off
    } cases[] = {
        {"a directory as MIDI input", {"-i", input_dir, "-m"}, "Error: SE_FILE_READ_ERROR\n", false},
        {"a directory as Morse input", {"-i", input_dir, "-c"}, "Error: SE_FILE_READ_ERROR\n", false},
        {"standard input closed", {"-I", "-m"}, "Error: SE_INPUT_FILE_OPEN_ERROR\n", true},
        {"a .wav file cut in its data chunk", {"--play", dir + "/cut.wav"}, "Error: unknown\n", false},
        {"a data size beyond the end of the file", {"--play", dir + "/claims_more.wav"}, "Error: unknown\n", false},
        {"a directory as .wav file", {"--play", input_dir},
         directory_has_length ? "Error: SE_FILE_READ_ERROR\n" : "Error: unknown\n", false},
    };
    // clang-format on
    const std::vector<std::int16_t> tone = expected_samples({{440, 100}, {0, 50}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args {"-t", "100", "-p"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tool_options options;
        if (c.close_stdin) options.closed = {0};
        const capture_result run = capture_file(args, options);
        EXPECT_EQ(run.tool.out, c.out);
        EXPECT_EQ(run.tool.err, "");
        EXPECT_EQ(run.tool.exit_status, 1);
        const std::string bytes = read_file(run.path);
        EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
        EXPECT_TRUE(same_samples(samples_of(bytes, wave_header_size), tone))
            << "the tone before the fault is not in the file";
    }
}

// ---- Closed standard streams --------------------------------------------------------------

// Started without standard output or error, the tool must not give their descriptor to the
// .wav file, or the token echo and the FCC report would land among the samples.
TEST(FaultInjection, ClosedStandardStreamsNeverWriteIntoTheWaveFile)
{
    // At 500 quarter notes per minute and without a gap, "rt" is 15 ms of silence; 2000 of
    // them echo more than one output buffer holds, so the echo is written during the run.
    std::string rests;
    std::vector<segment> silences;
    for (int k = 0; k < 2000; ++k) {
        rests += "rt ";
        silences.push_back({0, 15});
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
        int closed;
        std::vector<segment> sent;
    } cases[] = {
        {"standard output closed", {"-g", "0", "-b", "500", "-m", rests}, 1, silences},
        // "E" at 20 words per minute: a dit of 60 ms, its space, and the rest of a letter gap.
        {"standard error closed", {"--fcc", "-c", "E"}, 2, {{750, 60}, {0, 60}, {0, 120}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool_options options;
        options.closed = {c.closed};
        const capture_result run = capture_file(c.args, options);
        // The text could not be written (see TextIntoAFullOutputIsAFailure).
        EXPECT_EQ(run.tool.exit_status, 1);
        const std::vector<std::int16_t> expected = expected_samples(c.sent);
        const std::string bytes = read_file(run.path);
        EXPECT_EQ(bytes.size(), wav_file_size(expected.size()));
        EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
        EXPECT_TRUE(same_samples(samples_of(bytes, wave_header_size), expected)) << "the samples are not the ones sent";
    }
}

// ---- Killed while writing -----------------------------------------------------------------

// A kill leaves the file as it was at that moment: the placeholder header, whose sizes say
// that the length is not known, and every sample that had reached the file exactly as
// computed. Such a file still plays: "--play" takes its sizes from its length. The tool
// writes a ten-minute tone and then waits for standard input, which the test holds open, so
// it is still running when killed.
TEST(FaultInjection, KilledWhileWritingLeavesAFileThatPlays)
{
    const std::string dir = temp_dir(), path = dir + "/out.wav";
    tool_process running = start_tool({"-o", path, "-f", "440", "-t", "600000", "-p", "-I", "-m"});
    wait_until_longer(path, off_t(wave_header_size) + 65536);
    signal_tool(running, SIGKILL);
    const tool_result tool = finish_tool(running);
    EXPECT_EQ(tool.exit_status, 128 + SIGKILL) << "the tool ended before the kill";

    const std::string bytes = read_file(path);
    ASSERT_GE(bytes.size(), wave_header_size + 65536) << "the tool wrote nothing";
    EXPECT_EQ(header_of(bytes), placeholder_header);
    const std::vector<std::int16_t> samples = samples_of(bytes, wave_header_size);
    EXPECT_TRUE(holds_samples(samples, tone_samples(440, 600000, samples.size()), cut_short));

    // Its first 200 ms as the file a crash would leave, played back.
    const std::string cut = dir + "/cut.wav";
    const std::size_t first_200ms = samples_of_ms(200);
    write_file(cut, bytes.substr(0, wav_file_size(first_200ms)));
    const capture_result played = capture_device({"--play", cut});
    EXPECT_EQ(played.tool.out, "");
    EXPECT_EQ(played.tool.err, "patching file sizes\n");
    EXPECT_EQ(played.tool.exit_status, 0);
    EXPECT_TRUE(played_exactly(played.samples, {samples.begin(), samples.begin() + std::ptrdiff_t(first_200ms)}));
}

// Killed before its first samples leave the output buffer: the header is on disk already.
TEST(FaultInjection, KilledBeforeTheFirstSamplesLeavesAFileThatPlays)
{
    const std::string path = temp_dir() + "/out.wav";
    // 10 ms of tone (882 bytes) in the buffer, and then a wait for standard input.
    tool_process running = start_tool({"-o", path, "-t", "10", "-g", "0", "-p", "-I", "-c"});
    wait_until_longer(path, wave_header_size - 1);
    signal_tool(running, SIGKILL);
    EXPECT_EQ(finish_tool(running).exit_status, 128 + SIGKILL) << "the tool ended before the kill";
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes, placeholder_header);
    const capture_result played = capture_device({"--play", path});
    EXPECT_EQ(played.tool.err, "patching file sizes\n");
    EXPECT_EQ(played.tool.exit_status, 0);
}

// ---- Interrupted --------------------------------------------------------------------------

// SIGINT, SIGTERM, SIGHUP and SIGPIPE stop the tool wherever it is: it writes out what it has
// produced, finishes the .wav file, releases the device at once, says nothing, and ends by the
// signal, as the shell expects of a program stopped by it.

// The samples of a run of the tool into a .wav file (the reference for what a run that was
// interrupted has written).
std::vector<std::int16_t> samples_written_by(const std::vector<std::string>& args, const tool_options& options = {})
{
    const capture_result reference = capture_file(args, options);
    EXPECT_EQ(reference.tool.exit_status, 0);
    return reference.samples;
}

std::vector<std::int16_t> repeated(const std::vector<std::int16_t>& samples, std::size_t at_least)
{
    std::vector<std::int16_t> all;
    while (!samples.empty() && all.size() < at_least) all.insert(all.end(), samples.begin(), samples.end());
    return all;
}

std::string text_of(const std::string& piece, int times)
{
    std::string text;
    for (int k = 0; k < times; ++k) text += piece;
    return text;
}

// Where the tool is when the signal comes, and what it must have written by then.
struct interrupted_state {
    const char* name;
    std::vector<std::string> args;  // "FILE" stands for the .wav file's path
    // Brings the running tool into the state.
    std::function<void(tool_process& tool, const std::string& file)> reach;
    std::string out;  // what the tool has written on standard output
    // The samples the file must hold (exactly, or a prefix of them), given how many it holds;
    // none where the sound goes to the device.
    std::function<std::vector<std::int16_t>(std::size_t held)> file_samples;
    bool whole = false;       // the file holds exactly those samples
    std::string existing {};  // what the file holds before the run, if it exists
};

void wait_for_file(tool_process&, const std::string& file)
{
    wait_until_longer(file, off_t(wave_header_size) + 65536);
}

// The file held something else before the run: it has been replaced by the tool's header and
// has grown again.
void wait_for_replaced_file(tool_process&, const std::string& file)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::ifstream in(file, std::ios::binary);
        char riff[4] = {};
        in.read(riff, sizeof riff);
        in.seekg(0, std::ios::end);
        const bool grown = std::string(riff, 4) == "RIFF" && in.tellg() > std::streamoff(wave_header_size + 65536);
        if (grown || std::chrono::steady_clock::now() > guard) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The sound goes to the null device, which plays in real time: the signal comes once the
// tool has started sending and waits for the device.
void wait_while_playing(tool_process& tool, const std::string&)
{
    wait_until_catching(tool.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void send_a_line_and_wait_for_the_next(tool_process& tool, const std::string&)
{
    ASSERT_TRUE(write_to_tool(tool, "CQ\n"));
    ASSERT_TRUE(read_output_until(tool, "CQ\n")) << "the line was not echoed";
}

const std::string paris_text = text_of("PARIS ", 3000);
const std::string melody_of_eight = "c5q d5q e5q f5q g5q a5q b5q c6q";
const std::string eight_tokens = "[c5q]\n[d5q]\n[e5q]\n[f5q]\n[g5q]\n[a5q]\n[b5q]\n[c6q]\n";

// clang-format off
const interrupted_state interrupted_states[] = {
    {"WritingALongToneIntoAFile", {"-o", "FILE", "-t", "20000000"}, wait_for_file, "",
     [](std::size_t held) { return tone_samples(440, 20000000, held); }},
    // Over a longer file: nothing of it is left behind the samples.
    {"OverwritingALongerFile", {"-o", "FILE", "-t", "20000000"}, wait_for_replaced_file, "",
     [](std::size_t held) { return tone_samples(440, 20000000, held); }, false, std::string(16 << 20, '\x55')},
    {"WritingMorseIntoAFile", {"-o", "FILE", "-w", "60", "-c", paris_text}, wait_for_file, "",
     [](std::size_t held) { return repeated(samples_written_by({"-w", "60", "-c", "PARIS "}), held); }},
    // Two seconds are queued at once; then the tool waits for the device to play them.
    {"WaitingForTheDeviceToPlay", {"-t", "2000"}, wait_while_playing, "", nullptr},
    // Three seconds are queued; the fourth waits for the first buffer to come back.
    {"WaitingForABufferOfAFullQueue", {"-t", "10000"}, wait_while_playing, "", nullptr},
    // The tokens of notes not yet heard are written on the way out, each once.
    {"PlayingAMelody", {"-b", "240", "-m", melody_of_eight}, wait_while_playing, eight_tokens, nullptr},
    {"WaitingForTheNextLine", {"-o", "FILE", "-w", "40", "-e", "-I", "-c"}, send_a_line_and_wait_for_the_next, "CQ\n",
     [](std::size_t) {
         tool_options line;
         line.stdin_data = "CQ\n";
         return samples_written_by({"-w", "40", "-I", "-c"}, line);
     },
     true},
};
// clang-format on

struct interruption_case {
    interrupted_state state;
    int signo;
};

void PrintTo(const interruption_case& c, std::ostream* os)
{
    *os << c.state.name << " by " << strsignal(c.signo);
}

std::vector<std::string> with_file(const std::vector<std::string>& args, const std::string& file)
{
    std::vector<std::string> out = args;
    for (auto& arg : out) {
        if (arg == "FILE") arg = file;
    }
    return out;
}

// The run ended by the signal, quietly, with the file finished and holding the samples sent.
void expect_interrupted(const tool_result& result, int signo, const std::string& out, const std::string& file,
                        const interrupted_state& state)
{
    EXPECT_EQ(result.exit_status, 128 + signo) << "not ended by the signal";
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    if (!state.file_samples) return;
    const std::string bytes = read_file(file);
    EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
    const std::vector<std::int16_t> samples = samples_of(bytes, wave_header_size);
    const std::vector<std::int16_t> expected = state.file_samples(samples.size());
    if (state.whole) {
        EXPECT_TRUE(same_samples(samples, expected)) << "the file does not hold what was sent before the signal";
    } else {
        EXPECT_GT(samples.size(), 32768u) << "the samples written before the signal are missing";
        EXPECT_TRUE(holds_samples(samples, expected, cut_short));
    }
}

class Interruption : public testing::TestWithParam<interruption_case> {};

TEST_P(Interruption, EndsByTheSignalAndFinishesTheFile)
{
    const interruption_case& c = GetParam();
    const std::string file = temp_dir() + "/out.wav";
    if (!c.state.existing.empty()) write_file(file, c.state.existing);
    tool_process tool = start_tool(with_file(c.state.args, file));
    c.state.reach(tool, file);
    signal_tool(tool, c.signo);
    expect_interrupted(finish_tool(tool), c.signo, c.state.out, file, c.state);
}

// The signals that interrupt a run, with their names without "SIG".
const struct {
    int signo;
    const char* name;
} interrupting_signals[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGPIPE, "PIPE"}};

std::vector<interruption_case> interruption_cases()
{
    std::vector<interruption_case> cases;
    for (const interrupted_state& state : interrupted_states) {
        for (const auto& s : interrupting_signals) cases.push_back({state, s.signo});
    }
    return cases;
}

std::string signal_name(int signo)
{
    for (const auto& s : interrupting_signals) {
        if (s.signo == signo) return s.name;
    }
    return std::to_string(signo);
}

INSTANTIATE_TEST_SUITE_P(Signal, Interruption, testing::ValuesIn(interruption_cases()),
                         [](const testing::TestParamInfo<interruption_case>& info) {
                             return std::string(info.param.state.name) + "_" + signal_name(info.param.signo);
                         });

// "kill %1" of a job stopped by Ctrl-Z sends the signal and continues the job: the run ends by
// the signal as it continues, its tokens written, each once.
TEST(Interruption, StoppedMelodyEndsByTheSignalWithEveryTokenOnce)
{
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        tool_options job;
        job.own_process_group = true;
        tool_process tool = start_tool({"-b", "240", "-m", melody_of_eight}, job);
        wait_while_playing(tool, "");
        signal_tool(tool, SIGTSTP);
        ASSERT_TRUE(wait_until_stopped(tool.pid)) << "the tool did not stop";
        signal_tool(tool, signo);
        signal_tool(tool, SIGCONT);
        const tool_result result = finish_tool(tool);
        EXPECT_EQ(result.exit_status, 128 + signo) << "not ended by the signal";
        EXPECT_EQ(result.out, eight_tokens);
    }
}

// A SIGCONT right after the stop signal (as a program may send them) comes while the tool is
// still pausing its sound for the stop: the stop is void, as a stop signal still pending is,
// and the run plays on to its end instead of stopping with nobody left to continue it.
TEST(Interruption, ContinuedBeforeItStoppedPlaysOn)
{
    tool_options job;
    job.own_process_group = true;
    tool_process tool = start_tool({"-b", "240", "-m", melody_of_eight}, job);
    wait_while_playing(tool, "");
    signal_tool(tool, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    signal_tool(tool, SIGCONT);
    EXPECT_TRUE(ended_within(tool, 5000)) << "stopped, and never continued";
    const tool_result result = finish_tool(tool, 1000);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, eight_tokens);
}

// An OpenAL configuration that never ends keeps the device from opening: an interrupting
// signal ends the run at once all the same, and the .wav file is finished.
TEST(Interruption, EndsAtOnceWhileTheDeviceOpens)
{
    const std::string file = temp_dir() + "/out.wav";
    tool_options endless;
    endless.env = {"ALSOFT_CONF=/dev/zero"};
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        tool_process tool = start_tool({"-o", file, "-c", "E"}, endless);
        wait_until_catching(tool.pid, signo);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_FALSE(ended_within(tool, 0)) << "the device opened";
        signal_tool(tool, signo);
        EXPECT_TRUE(ended_within(tool, 1000)) << "still running a second after the signal";
        EXPECT_EQ(finish_tool(tool).exit_status, 128 + signo) << "not ended by the signal";
        EXPECT_EQ(read_file(file), finished_header(wave_header_size));
    }
}

// Two signals one right after the other, while the run waits to write its token echo into a
// pipe that nobody reads: the second, coming while the run closes, ends the process at once by
// its default action, and the .wav file is finished all the same. (The second is sent once the
// first has been taken: two pending signals are one.)
TEST(Interruption, SecondSignalEndsTheProcessAtOnce)
{
    const std::string dir = temp_dir(), file = dir + "/out.wav", pipe_path = dir + "/pipe";
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    const int reader = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    tool_options unread;
    unread.stdout_file = pipe_path;
    // Far more echo than the pipe holds.
    tool_process tool = start_tool({"-o", file, "-g", "0", "-b", "500", "-m", text_of("C4t ", 30000)}, unread);
    wait_until_catching(tool.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    signal_tool(tool, SIGINT);
    ASSERT_TRUE(wait_until_taken(tool.pid, SIGINT));
    signal_tool(tool, SIGINT);
    EXPECT_TRUE(ended_within(tool, 1000)) << "still running a second after the signals";
    EXPECT_EQ(finish_tool(tool).exit_status, 128 + SIGINT) << "not ended by the signal";
    const std::string bytes = read_file(file);
    EXPECT_GT(bytes.size(), wave_header_size) << "nothing was written";
    EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
    close(reader);
}

// Two SIGTERMs back to back while a long tone is written, as `timeout` sends them (to the tool,
// then to its process group), or the second once the first was taken, wherever the run is then:
// the second ends the process at once, and the header describes the file as it is on disk.
TEST(Interruption, TwoSignalsAtOnceStillFinishTheFile)
{
    const struct {
        const char* name;
        bool after_the_first_was_taken;
    } cases[] = {{"back to back", false}, {"the second once the first was taken", true}};
    for (const auto& c : cases) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run + 1));
            const std::string file = temp_dir() + "/out.wav";
            tool_options job;
            job.own_process_group = true;
            tool_process tool = start_tool({"-o", file, "-t", "1e308", "-g", "0"}, job);
            wait_for_file(tool, file);
            signal_tool(tool, SIGTERM);
            if (c.after_the_first_was_taken) {
                ASSERT_TRUE(wait_until_taken(tool.pid, SIGTERM));
                signal_tool(tool, SIGTERM);
            } else {
                kill(-tool.pid, SIGTERM);
            }
            EXPECT_TRUE(ended_within(tool, 5000)) << "still running 5 s after the signals";
            const tool_result result = finish_tool(tool);
            EXPECT_EQ(result.exit_status, 128 + SIGTERM) << "not ended by the signal";
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            const std::string bytes = read_file(file);
            EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
            const std::vector<std::int16_t> samples = samples_of(bytes, wave_header_size);
            // The 64 KiB that were on disk before the signals; the second one may end the
            // process before the rest leaves the stream's buffer.
            EXPECT_GE(samples.size(), 32768u) << "the samples written before the signals are missing";
            EXPECT_TRUE(holds_samples(samples, tone_samples(440, 1e308, samples.size()), cut_short));
        }
    }
}

// "--play" of a large file, interrupted while it reads the file, once it has read it (it then
// hands the samples to the device, or plays them), and by a second signal once the first was
// taken: the run ends by the signal, at once (the guard is generous; bench/interruption_bench.py
// measures how soon).
TEST(Interruption, PlayOfALargeFileEndsPromptly)
{
    const std::string dir = temp_dir(), large = dir + "/large.wav", out = dir + "/out.wav";
    // About 25 minutes of sound, 128 MiB.
    ASSERT_EQ(run_tool({"-o", large, "-t", "1521000", "-g", "0"}).exit_status, 0);
    const std::uint64_t size = std::filesystem::file_size(large);
    const struct {
        const char* name;
        std::uint64_t read;  // the signal comes once the tool has read this much
        int signals;
    } cases[] = {
        {"while it reads", size / 4, 1},
        {"once it has read the file", size, 1},
        {"two signals while it reads", size / 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool_process tool = start_tool({"-o", out, "--play", large});
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (bytes_read_by(tool.pid) < c.read && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        signal_tool(tool, SIGINT);
        if (c.signals == 2) {
            ASSERT_TRUE(wait_until_taken(tool.pid, SIGINT));
            signal_tool(tool, SIGINT);
        }
        EXPECT_TRUE(ended_within(tool, 3000)) << "still running 3 s after the signal";
        const tool_result result = finish_tool(tool);
        EXPECT_EQ(result.exit_status, 128 + SIGINT) << "not ended by the signal";
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(out), finished_header(wave_header_size));
    }
}

// Output into a pipe that nobody reads any more: the write raises SIGPIPE, which ends the run
// like any interruption.
TEST(InterruptionByAClosedPipe, EchoEndsTheRunBySigpipe)
{
    const double c4 = note_hz(60);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        interrupted_state state;
        // clang-format off
    } cases[] = {
        // The tokens fill the output buffer long before the melody ends.
        {"token echo", {"-o", "FILE", "-g", "0", "-b", "500", "-m", text_of("C4t ", 3000)}, "",
         {"", {}, nullptr, "", [c4](std::size_t held) { return repeated(tone_samples(c4, 15, 661), held); }}},
        {"line echo", {"-o", "FILE", "-w", "40", "-e", "-I", "-c"}, "CQ\n",
         {"", {}, nullptr, "",
          [](std::size_t) {
              tool_options line;
              line.stdin_data = "CQ\n";
              return samples_written_by({"-w", "40", "-I", "-c"}, line);
          },
          true}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = temp_dir() + "/out.wav";
        tool_process tool = start_tool(with_file(c.args, file));
        close(tool.from_stdout);
        tool.from_stdout = -1;
        ASSERT_TRUE(write_to_tool(tool, c.input));
        // Standard input stays open: only the signal ends the run.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(tool.pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        tool_result result;
        result.exit_status = exit_status_of(status);
        expect_interrupted(result, SIGPIPE, "", file, c.state);
        close(tool.to_stdin);
        close(tool.from_stderr);
    }
}

// ---- Text that cannot be written ----------------------------------------------------------

// A full disk behind standard output or error, or the stream closed when the tool started:
// what could not be written makes the exit status 1, and the sound is not affected.
TEST(FaultInjection, TextIntoAFullOutputIsAFailure)
{
    const std::string notes = temp_dir() + "/notes";
    write_file(notes, "C4s\n");
    const double c4 = note_hz(60);
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool stdout_full, stderr_full;
        int exit_status;
        std::vector<segment> in_file;
    } cases[] = {
        {"usage text", {"--help"}, true, false, 1, {}},
        {"version", {"--version"}, true, false, 1, {}},
        {"token echo", {"-m", "C4s C4s"}, true, false, 1, {{c4, 75}, {0, 50}, {c4, 75}, {0, 50}}},
        {"line echo", {"-e", "-i", notes, "-m"}, true, false, 1, {{c4, 75}, {0, 50}}},
        {"FCC report", {"--fcc", "-c", "E"}, false, true, 1, {{750, 60}, {0, 60}, {0, 120}}},
        {"nothing to write", {"-c", "E"}, true, true, 0, {{750, 60}, {0, 60}, {0, 120}}},
        {"an error line", {"-f", "5"}, true, false, 1, {}},
    };
    for (const bool closed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (closed ? ", the stream closed" : ", the disk full"));
            tool_options options;
            if (closed) {
                if (c.stdout_full) options.closed.push_back(1);
                if (c.stderr_full) options.closed.push_back(2);
            } else {
                if (c.stdout_full) options.stdout_file = "/dev/full";
                if (c.stderr_full) options.stderr_file = "/dev/full";
            }
            const capture_result run = capture_file(c.args, options);
            EXPECT_EQ(run.tool.exit_status, c.exit_status);
            const std::string bytes = read_file(run.path);
            EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
            EXPECT_TRUE(same_samples(samples_of(bytes, wave_header_size), expected_samples(c.in_file)))
                << "the sound is not the one sent";
        }
    }
}

// An informational option ends the run quietly, but a .wav file that could not be finished
// is still reported; a failure before it stays the one reported.
TEST(FaultInjection, FileThatCannotBeFinishedIsReportedAfterAnInformationalOption)
{
    const std::string usage = run_tool({"--help"}).out;
    const struct {
        const char* name;
        std::string ending;
        std::string out;
    } cases[] = {
        {"informational option", "--help", usage + "Error: SE_FILE_WRITE_ERROR\n"},
        {"earlier failure", "-f", "Error: SE_INVALID_OPTION\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 45 ms tone stays in the file's output buffer until the file is finished, and
        // then does not fit.
        tool_options full_disk;
        full_disk.file_size_limit = 3000;
        const capture_result run = capture_file({"-t", "45", "-g", "0", "-p", c.ending}, full_disk);
        EXPECT_EQ(run.tool.out, c.out);
        EXPECT_EQ(run.tool.exit_status, 1);
        const std::string bytes = read_file(run.path);
        EXPECT_EQ(bytes.size(), 3000u);
        EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
    }
}

// A limit on the tool's address space ("ulimit -v") where it cannot start the thread that opens
// the device (8 MiB of stack), or cannot have the memory for the file it plays: the run ends
// with its error line and status 1, the .wav file finished, instead of aborting. The limits are
// taken from the tool's own size while it waits to open a named pipe that nobody reads, before
// its first thread: a MiB more is enough for what it allocates until the thread starts, and
// 512 MiB more for the device, but not for a gigabyte of data.
TEST(FaultInjection, AddressSpaceLimitIsAnErrorNotAnAbort)
{
    if (address_sanitizer) GTEST_SKIP() << "the instrumented tool cannot run under an address-space limit";
    const std::string dir = temp_dir(), fifo = dir + "/fifo", out = dir + "/out.wav", large = dir + "/large.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tool_process waiting = start_tool({"-o", fifo});
    wait_until_catching(waiting.pid, SIGINT);
    ASSERT_TRUE(wait_until_sleeping(waiting.pid));
    const std::uint64_t own_size = address_space_of(waiting.pid);
    signal_tool(waiting, SIGKILL);
    finish_tool(waiting);
    ASSERT_GT(own_size, 0u);
    // A gigabyte of silence: the header, and a hole.
    const std::uint64_t large_length = wave_header_size + (std::uint64_t(1) << 30);
    write_file(large, finished_header(large_length));
    std::filesystem::resize_file(large, large_length);

    const struct {
        const char* name;
        std::uint64_t more;  // the limit above the tool's own size
        std::vector<std::string> args;
    } cases[] = {
        {"no thread", 1 << 20, {"-o", out, "-t", "100"}},
        {"no memory for the file played", std::uint64_t(512) << 20, {"-o", out, "--play", large}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool_options limited;
        limited.address_space_limit = own_size + c.more;
        const tool_result result = run_tool(c.args, limited);
        EXPECT_EQ(result.out, "Error: SE_OUT_OF_MEMORY\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(read_file(out), finished_header(wave_header_size));
    }
}

// What a run under a limit may end in: with everything sent, or with SE_OUT_OF_MEMORY before
// anything was; never by a signal, never as if there were no device. The .wav file is finished.
void expect_sent_or_out_of_memory(const tool_result& result, const std::string& wav, std::uint64_t samples)
{
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 1) << "ended with " << result.exit_status;
    const std::string bytes = read_file(wav);
    EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
    if (result.exit_status == 0) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(bytes.size(), wav_file_size(samples));
    } else {
        EXPECT_EQ(result.out, "Error: SE_OUT_OF_MEMORY\n");
        EXPECT_EQ(bytes.size(), wave_header_size);
    }
}

// "ulimit -v" of 10 to 26 MiB: OpenAL Soft's context crashed where it could start its mixer
// thread but not have the rest (1.19), or threw what it could not have (1.24). The tool makes
// sure of the room first; with room enough it sends.
TEST(FaultInjection, AddressSpaceTooSmallForTheDeviceIsOutOfMemory)
{
    if (address_sanitizer) GTEST_SKIP() << "the instrumented tool cannot run under an address-space limit";
    if (under_valgrind()) GTEST_SKIP() << "valgrind cannot start under these limits";
    const std::string out = temp_dir() + "/out.wav";
    const std::uint64_t tone = samples_of_ms(250);
    for (std::uint64_t kib = 10240; kib <= 26624; kib += 1024) {
        SCOPED_TRACE(kib);
        tool_options limited;
        limited.address_space_limit = kib << 10;
        expect_sent_or_out_of_memory(run_tool({"-o", out, "-t", "200"}, limited), out, tone);
    }
    tool_options enough;
    enough.address_space_limit = std::uint64_t(512) << 20;
    const tool_result sent = run_tool({"-o", out, "-t", "200"}, enough);
    EXPECT_EQ(sent.exit_status, 0) << sent.out;
    expect_sent_or_out_of_memory(sent, out, tone);
}

// A stack limit of 16 KiB ("ulimit -s 16"): the writer's chunk of 16 KiB overflowed it, and so did
// libpulse in a thread of the device's, which took its stack from the limit, and OpenAL Soft
// 1.24's PipeWire backend on the main thread. A hard limit that small is refused; under a soft
// one the tool takes the stack it needs.
TEST(FaultInjection, SmallStackLimitIsOutOfMemoryOrRaised)
{
    if (address_sanitizer) GTEST_SKIP() << "the instrumented tool cannot run on a stack of 16 KiB";
    if (under_valgrind()) GTEST_SKIP() << "valgrind cannot start on a stack of 16 KiB";
    const std::string dir = temp_dir(), out = dir + "/out.wav", printed = dir + "/printed";
    const struct {
        const char* name;
        const char* limit;
        std::vector<std::string> args;
        std::string out;
        std::uint64_t samples;
        // clang-format off
    } cases[] = {
        {"a hard limit, into a file", "ulimit -s 16", {"-o", out, "-t", "200", "-m", "c4q"},
         "Error: SE_OUT_OF_MEMORY\n", 0},
        {"a soft limit, into a file", "ulimit -S -s 16", {"-o", out, "-t", "200", "-m", "c4q"},
         "[c4q]\n", total_samples({{note_hz(60), 450}, {0, 50}})},
        {"a soft limit, on the device", "ulimit -S -s 16", {"-b", "500", "-m", "c4t"}, "[c4t]\n", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is the shell's: "ulimit -s" sets both limits, "ulimit -S -s" the soft one. The
        // environment is kept small: the system's loader takes its stack from the same limit, and
        // fails before the tool starts when a large environment leaves it too little.
        std::string command = "env -i ALSOFT_DRIVERS=null bash -c \"";
        command.append(c.limit).append("; exec ").append(TWEEQ_BINARY);
        for (const std::string& arg : c.args) command.append(" '").append(arg).append("'");
        command.append("\" >").append(printed).append(" 2>/dev/null");
        const int status = std::system(command.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe): a shell's limit
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.out.starts_with("Error") ? 1 : 0);
        EXPECT_EQ(read_file(printed), c.out);
        if (c.args.front() != "-o") continue;
        const std::string bytes = read_file(out);
        EXPECT_TRUE(header_of(bytes) == finished_header(bytes.size())) << "the header does not describe the file";
        EXPECT_EQ(bytes.size(), wav_file_size(c.samples));
    }
}

// Without /dev/null (a private mount namespace that hides it), a closed standard descriptor
// cannot be held: the run is refused, and the .wav file never takes the descriptor.
TEST(FaultInjection, ClosedDescriptorThatCannotBeHeldRefusesTheRun)
{
    if (std::system("unshare --mount true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no private mount namespace here (unshare needs root)";
    }
    const std::string dir = temp_dir(), path = dir + "/out.wav";
    const std::string command = "unshare --mount sh -c 'mount -t tmpfs none /dev && exec \"$0\" \"$@\" >&-' " +
                                std::string(TWEEQ_BINARY) + " -o " + path + " -m C4s";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the run was not refused";
}

// ---- Found by fuzzing ---------------------------------------------------------------------

// The Morse input form adds every line to one FCC count: an input of a gigabyte of "<" (which
// counts 2 and sends nothing) took it past the largest 32-bit count into negative numbers.
// From the play_code fuzzer: the count near its limit, then "CQ <<".
TEST(FuzzFindings, FccCountStopsAtTheLargestCount)
{
    const struct {
        std::int32_t start;
        const char* text;
        std::int32_t expected;
        // clang-format off
    } cases[] = {
        {INT32_MAX - 1, "CQ <<", INT32_MAX},
        {INT32_MAX, "<", INT32_MAX},
        {INT32_MAX - 3, "E<", INT32_MAX},
        {INT32_MAX - 4, "EE1", INT32_MAX},
        {INT32_MAX - 5, "E<", INT32_MAX - 2},
    };
    // clang-format on
    std::FILE* sink = begun_wave_file();
    ASSERT_NE(sink, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t count = c.start;
        EXPECT_EQ(play_code(-1, {60, true, 1, 0}, &count, c.text), SE_NO_ERROR);
        EXPECT_EQ(count, c.expected);
    }
    (void)finish_wave_file();  // closes it
}
