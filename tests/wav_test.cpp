// .wav files: what "-o" writes (header, samples, the 4 GiB limit, failing outputs) and what
// "--play" accepts, refuses and plays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "sound.h"
#include "support.h"

namespace {

// ---- Building and reading .wav bytes ------------------------------------------------------

std::string le(std::uint32_t value, int bytes)
{
    std::string out;
    for (int k = 0; k < bytes; ++k) out += char(value >> (8 * k) & 0xFF);
    return out;
}

// The fields of a header of the tool's format; unset sizes follow from the data that comes
// behind it.
struct header_fields {
    std::string riff_id = "RIFF";
    std::optional<std::uint32_t> riff_size;
    std::string wave_id = "WAVE";
    std::string fmt_id = "fmt ";
    std::uint32_t fmt_size = 16;
    std::uint16_t audio_format = 1;
    std::uint16_t num_channels = 1;
    std::uint32_t sample_rate = ::sample_rate;
    std::uint32_t byte_rate = bytes_per_second;
    std::uint16_t block_align = bytes_per_sample;
    std::uint16_t bits_per_sample = 8 * bytes_per_sample;
    std::string data_id = "data";
    std::optional<std::uint32_t> data_size;
};

std::string header_bytes(const header_fields& h, std::uint64_t data_bytes)
{
    return h.riff_id + le(h.riff_size.value_or(std::uint32_t(data_bytes + 36)), 4) + h.wave_id + h.fmt_id +
           le(h.fmt_size, 4) + le(h.audio_format, 2) + le(h.num_channels, 2) + le(h.sample_rate, 4) +
           le(h.byte_rate, 4) + le(h.block_align, 2) + le(h.bits_per_sample, 2) + h.data_id +
           le(h.data_size.value_or(std::uint32_t(data_bytes)), 4);
}

std::string sample_bytes(const std::vector<std::int16_t>& samples)
{
    std::string out;
    for (std::int16_t s : samples) out += le(std::uint16_t(s), 2);
    return out;
}

// The file the writer must leave for these samples: the canonical header, then the samples.
std::string written_file(const std::vector<std::int16_t>& samples)
{
    return header_bytes({}, bytes_per_sample * samples.size()) + sample_bytes(samples);
}

// Compares a written file with the expected one, reporting the header apart from the samples.
void expect_file(const std::string& path, const std::vector<std::int16_t>& samples)
{
    const std::string bytes = read_file(path);
    const std::string expected = written_file(samples);
    ASSERT_EQ(bytes.size(), expected.size()) << path;
    EXPECT_EQ(bytes.substr(0, wave_header_size), expected.substr(0, wave_header_size)) << path << ": header";
    EXPECT_TRUE(same_samples(samples_of(bytes, wave_header_size), samples)) << path << ": samples differ";
}

// The header written when the file is opened: sizes that mark a length not yet known.
std::string placeholder_header()
{
    return header_bytes({.riff_size = 0x80000024, .data_size = 0x80000000}, 0);
}

bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// ---- Writing with "-o" --------------------------------------------------------------------

TEST(WavWriter, FileHoldsHeaderAndSamplesOfEveryRun)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<segment> segments;
        // clang-format off
    } cases[] = {
        {"nothing played", {"-r", "0"}, {}},
        {"final tone and gap", {}, {{440, 200}, {0, 50}}},
        {"4410 samples", {"-t", "100", "-g", "0"}, {{440, 100}, {0, 0}}},
        {"fractional lengths", {"-f", "1234.5", "-t", "0.05", "-g", "1", "-r", "2"},
         {{1234.5, 0.05}, {0, 1}, {1234.5, 0.05}, {0, 1}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const capture_result run = capture_file(c.args);
        EXPECT_EQ(run.tool.out, "");
        EXPECT_EQ(run.tool.exit_status, 0);
        expect_file(run.path, expected_samples(c.segments));
    }
}

// A file that exists is replaced whole, whatever its length: shorter than the header, as long,
// or longer than what the run writes.
TEST(WavWriter, ExistingFileIsReplacedWhole)
{
    const std::string path = temp_dir() + "/out.wav";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<segment> segments;
    } runs[] = {
        {"nothing played", {"-r", "0"}, {}},
        {"100 ms", {"-t", "100", "-g", "0"}, {{440, 100}, {0, 0}}},
    };
    for (const std::size_t old_length :
         {std::size_t(10), wave_header_size, wave_header_size + 1, std::size_t(100000)}) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::to_string(old_length) + " bytes before, " + run.name);
            write_file(path, std::string(old_length, '\x55'));
            std::vector<std::string> args {"-o", path};
            args.insert(args.end(), run.args.begin(), run.args.end());
            EXPECT_EQ(run_tool(args).exit_status, 0);
            expect_file(path, expected_samples(run.segments));
        }
    }
}

TEST(WavWriter, EmptyFileHeaderByteForByte)
{
    const std::string path = temp_dir() + "/empty.wav";
    ASSERT_EQ(run_tool({"--wav", path, "-r", "0"}).exit_status, 0);
    const std::string expected(
        "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0", 44);
    EXPECT_EQ(read_file(path), expected);
}

TEST(WavWriter, SendingsFollowOneAnotherInTheFile)
{
    // clang-format off
    const capture_result run = capture_file({"-f", "880", "-t", "30", "-g", "10", "-r", "2", "-p", "-m", "69q R",
                                             "-c", "E", "-f", "1000", "-t", "20", "-r", "1", "-p"});
    // clang-format on
    EXPECT_EQ(run.tool.out, "[69q]\n[R]\n");
    EXPECT_EQ(run.tool.exit_status, 0);
    // clang-format off
    expect_file(run.path, expected_samples({
                          {880, 30}, {0, 10}, {880, 30}, {0, 10},  // -p, twice
                          {440, 490}, {0, 10}, {0, 490},           // 69q R with a gap of 10 ms
                          {880, 60}, {0, 60}, {0, 120},            // E: dit, its silence, letter gap
                          {1000, 20}, {0, 10},                     // -p; no final tone after -m
                      }));
    // clang-format on
}

TEST(WavWriter, SegmentIsWrittenInPiecesOf4096Samples)
{
    const double msec = 226.76;  // 10000 samples
    const segment_size size = segment_samples(msec);
    ASSERT_EQ(size.total_samples, 10000u);
    std::vector<std::int16_t> whole(size.total_samples);
    write_data(whole.data(), 440, size.ramp_samples, size.total_samples, 0, size.total_samples);

    recording_stream m;
    std::FILE* stream = open_stream(m, false);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(begin_wave_file(stream), SE_NO_ERROR);
    m.writes.clear();
    EXPECT_EQ(fill_buffer_or_file(440, msec), SE_NO_ERROR);
    EXPECT_EQ(m.writes, (std::vector<std::size_t> {8192, 8192, 3616}));
    EXPECT_EQ(finish_wave_file(), SE_NO_ERROR);
    EXPECT_TRUE(same_samples(samples_of(m.bytes, wave_header_size), whole));
}

TEST(WavWriter, FileSamplesFollowTheSynthesisFormula)
{
    // Written out here, independently of write_data: the sine, its fades, truncation.
    auto formula = [](double freq, double msec) {
        const auto total = std::uint64_t((msec * 0.001) * 44100);
        const auto ramp = std::uint64_t((std::min(0.3 * msec, 20.0) * 0.001) * 44100);
        std::vector<std::int16_t> samples;
        for (std::uint64_t i = 0; i < total; ++i) {
            double v = std::sin(((freq * 6.283185307179586) * double(i)) / 44100) * 32767.0;
            if (i < ramp) v = std::sin((double(i) * 1.5707963267948966) / double(ramp)) * v;
            else if (i > total - ramp) v = std::sin((double(total - i) * 1.5707963267948966) / double(ramp)) * v;
            samples.push_back(std::int16_t(v));
        }
        return samples;
    };
    // clang-format off
    const segment segments[] = {
        {440, 200}, {750, 60}, {750, 180}, {0, 50}, {1234.5, 0.05}, {20000, 0.07}, {20, 66.6},
        {523.25, 66.7}, {261.6256, 450}, {12543.854, 1000.3}, {880, 226.76}, {440, 3000},
    };
    // clang-format on
    recording_stream m;
    std::FILE* stream = open_stream(m, true);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(begin_wave_file(stream), SE_NO_ERROR);
    std::vector<std::int16_t> expected;
    for (const segment& s : segments) {
        ASSERT_EQ(fill_file(s.freq, s.msec), SE_NO_ERROR);
        const auto samples = formula(s.freq, s.msec);
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(finish_wave_file(), SE_NO_ERROR);
    const std::vector<std::int16_t> written = samples_of(m.bytes, wave_header_size);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(same_samples(written, expected));
}

TEST(WavWriter, FileIsFinishedWhateverEndsTheRun)
{
    const std::string dir = temp_dir();
    const std::string a = dir + "/a.wav", b = dir + "/b.wav", out = dir + "/out.wav";
    const double c4 = note_hz(60);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* out;  // nullptr: anything but an error line
        int exit_status;
        std::vector<segment> in_out_wav;
        std::string driver = "null";
        // clang-format off
    } cases[] = {
        {"a second -o", {"-o", out, "-o", b}, "Error: SE_INVALID_OPTION\n", 1, {}},
        {"a second --wav", {"--wav", out, "--wav", b}, "Error: SE_INVALID_OPTION\n", 1, {}},
        {"an informational option", {"-o", out, "--help"}, nullptr, 0, {}},
        {"a failing MIDI string", {"-o", out, "-m", "C4q X"}, "[C4q]\n[X]\nError: SE_INVALID_NOTE\n", 1,
         {{c4, 450}, {0, 50}}},
        {"a tone before a failing option", {"-o", out, "-t", "20", "-p", "-f", "5"},
         "Error: SE_INVALID_FREQUENCY\n", 1, {{440, 20}, {0, 50}}},
        {"no audio device", {"-o", out}, "Error: SE_NO_DEVICE\n", 1, {}, "no-such-backend"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        tool_options options;
        options.driver = c.driver;
        const tool_result result = run_tool(c.args, options);
        if (c.out != nullptr) {
            EXPECT_EQ(result.out, c.out);
        } else {
            EXPECT_NE(result.out, "");
            EXPECT_EQ(result.out.find("Error:"), std::string::npos) << result.out;
        }
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_FALSE(exists(b)) << "the second file was created";
        expect_file(out, expected_samples(c.in_out_wav));
    }
}

TEST(WavWriter, OutputThatCannotBeOpenedOrWritten)
{
    const std::string dir = temp_dir();
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"no path", {"-o"}, "Error: SE_INVALID_OPTION\n"},
        {"no path after --wav", {"-f", "880", "--wav"}, "Error: SE_INVALID_OPTION\n"},
        {"missing directory", {"-o", dir + "/missing/out.wav"}, "Error: SE_OUTPUT_FILE_OPEN_ERROR\n"},
        {"a directory", {"-o", dir}, "Error: SE_OUTPUT_FILE_OPEN_ERROR\n"},
        {"a full device", {"-o", "/dev/full"}, "Error: SE_FILE_WRITE_ERROR\n"},
        {"a full device, nothing played", {"-o", "/dev/full", "-r", "0"}, "Error: SE_FILE_WRITE_ERROR\n"},
        // The header is written at once: the device fails before the next option is read.
        {"a full device before a failure", {"-o", "/dev/full", "-f", "5"}, "Error: SE_FILE_WRITE_ERROR\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tool_result result = run_tool(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 1);
    }
    EXPECT_FALSE(exists(dir + "/missing"));
}

// A named pipe with a reader, and a pipe by its name in /dev/fd: the samples stream through
// behind the placeholder header, which cannot be put back in front of them, and the run says
// so. The tool lets go of the pipe when it closes it (valgrind, in scripts/test.sh, runs the
// same and sees what the tool touches after that).
TEST(WavWriter, PipeGetsEverySampleButNoFinishedHeader)
{
    const std::string expected = placeholder_header() + sample_bytes(expected_samples({{440, 30}, {0, 5}}));
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "a named pipe" : "a pipe by its /dev/fd name");
        int reader = -1;
        tool_process tool;
        if (named) {
            const std::string pipe_path = temp_dir() + "/pipe";
            ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
            tool = start_tool({"-o", pipe_path, "-t", "30", "-g", "5"});
            reader = open(pipe_path.c_str(), O_RDONLY);
        } else {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            // The tool inherits the write end, and opens it again by its name; the test keeps
            // the read end only.
            tool = start_tool({"-o", "/dev/fd/" + std::to_string(ends[1]), "-t", "30", "-g", "5"});
            close(ends[1]);
            reader = ends[0];
        }
        ASSERT_GE(reader, 0);
        std::string received;
        char chunk[4096];
        for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(n));
        close(reader);
        const tool_result result = finish_tool(tool);
        EXPECT_TRUE(received == expected) << received.size() << " bytes instead of " << expected.size();
        EXPECT_EQ(result.out, "Error: SE_FILE_WRITE_ERROR\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 1);
    }
}

// A path that the tool already writes text into, or reads text from, is refused before
// anything in it changes: the samples would be mixed with the text, or replace the input.
TEST(WavWriter, FileInUseIsRefusedAndLeftAsItWas)
{
    const std::string dir = temp_dir(), text = dir + "/text.txt", link = dir + "/link.txt", out = dir + "/out";
    const std::string notes = "C4s\n";
    const std::string empty_wave = header_bytes({}, 0);
    const std::string refused = "Error: SE_OUTPUT_FILE_OPEN_ERROR\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_file, stdout_file;  // the tool's standard input and output, if not pipes
        std::string message;                  // on standard output, wherever it goes
        std::string text_after;               // what text.txt holds afterwards
    } cases[] = {
        {"standard output, a pipe", {"-o", "/dev/stdout", "-t", "10"}, "", "", refused, notes},
        {"standard error, a pipe", {"-o", "/dev/stderr", "-t", "10"}, "", "", refused, notes},
        {"standard output, a file", {"-o", "/dev/stdout", "-m", "C4q D4q"}, "", out, refused, notes},
        {"the file standard output goes to, by its name", {"-o", out, "-m", "C4q"}, "", out, refused, notes},
        {"the -i file", {"-i", text, "-o", text, "-m"}, "", "", refused, notes},
        {"the -i file by another name", {"-i", link, "-o", text, "-m"}, "", "", refused, notes},
        {"standard input read with -I", {"-I", "-o", text, "-m"}, text, "", refused, notes},
        // Arguments act in order: "-o" has made the file a .wav file when "-i" comes.
        {"-i of the -o file", {"-o", text, "-i", text, "-m"}, "", "", "Error: SE_INPUT_FILE_OPEN_ERROR\n", empty_wave},
        {"-I of the -o file", {"-o", text, "-I", "-m"}, text, "", "Error: SE_INPUT_FILE_OPEN_ERROR\n", empty_wave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(text, notes);
        std::filesystem::remove(link);
        std::filesystem::create_hard_link(text, link);
        tool_options options;
        options.stdin_file = c.stdin_file;
        options.stdout_file = c.stdout_file;
        const tool_result result = run_tool(c.args, options);
        EXPECT_EQ(c.stdout_file.empty() ? result.out : read_file(out), c.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(read_file(text), c.text_after);
    }

    // The null device may be both: nothing is mixed there.
    tool_options to_null;
    to_null.stdout_file = "/dev/null";
    EXPECT_EQ(run_tool({"-o", "/dev/null", "-m", "C4s"}, to_null).exit_status, 0);
}

// A terminal is refused by whatever name it is given: samples are no text to show. Nothing is
// written on it.
TEST(WavWriter, TerminalIsRefusedByEveryName)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master), link = temp_dir() + "/terminal";
    ASSERT_EQ(symlink(terminal.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string path;
    } names[] = {
        {"its own name", terminal},
        {"a symbolic link to it", link},
        {"the controlling terminal", "/dev/tty"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        tool_options options;
        options.controlling_terminal = terminal;
        const tool_result result = run_tool({"-o", n.path, "-c", "E"}, options);
        EXPECT_EQ(result.out, "Error: SE_OUTPUT_FILE_OPEN_ERROR\n");
        EXPECT_EQ(result.exit_status, 1);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    char byte = 0;
    EXPECT_LT(read(master, &byte, 1), 1) << "something was written on the terminal";
    close(master);
}

// Whatever became of the header, the writer closes the file, and nothing touches it after that
// (the writer's record, and the end at once, which brings the file up to date before every
// device call: a stream closed is freed, which the sanitizers and valgrind see used).
TEST(WavWriter, FinishingReportsWhatFailed)
{
    const struct {
        const char* name;
        bool tells, seeks, header_fails;
        sound_error expected;
    } cases[] = {
        {"everything works", true, true, false, SE_NO_ERROR},
        {"no position", false, false, false, SE_FILE_WRITE_ERROR},
        {"no repositioning", true, false, false, SE_FILE_WRITE_ERROR},
        {"the header cannot be written", true, true, true, SE_FILE_WRITE_ERROR},
    };
    const std::vector<std::int16_t> tone = expected_samples({{440, 5}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_stream m;
        std::FILE* stream = open_stream(m, true);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(begin_wave_file(stream), SE_NO_ERROR);
        ASSERT_EQ(fill_file(440, 5), SE_NO_ERROR);
        ASSERT_EQ(std::fflush(stream), 0);
        m.tells = c.tells;
        m.seeks = c.seeks;
        m.header_fails = c.header_fails;
        EXPECT_EQ(finish_wave_file(), c.expected);
        const std::string finished = m.bytes;
        const std::int64_t position = m.position;
        EXPECT_FALSE(wave_file_open());
        EXPECT_EQ(fill_file(440, 5), SE_FILE_WRITE_ERROR) << "the writer still takes a file";
        begin_device_call();
        end_device_call();
        EXPECT_EQ(m.bytes, finished);
        if (c.expected == SE_NO_ERROR) {
            EXPECT_TRUE(finished == written_file(tone));
            EXPECT_EQ(position, std::int64_t(finished.size())) << "not left at the end";
        } else {
            EXPECT_EQ(finished.substr(0, wave_header_size), placeholder_header()) << "a header was written after all";
        }
    }
}

// A file positioned near the limit of the header's 32-bit sizes without writing gigabytes:
// the bytes before the position are a hole. The writer counts the length from the end of the
// placeholder header, which is written right before the position; the final header goes to
// the start of the file as always.
TEST(WavWriter, FileNeverGrowsBeyondTheHeadersSizes)
{
    const std::uint64_t limit = 0xFFFFFFFF;
    const segment_size ms1 = segment_samples(1);  // 44 samples
    std::vector<std::int16_t> tone(ms1.total_samples);
    write_data(tone.data(), 440, ms1.ramp_samples, ms1.total_samples, 0, ms1.total_samples);
    const struct {
        const char* name;
        std::uint64_t start;
        double freq, msec;
        sound_error expected;
        std::uint64_t samples_written;
    } cases[] = {
        {"fits exactly", limit - 88, 440, 1, SE_NO_ERROR, 44},
        {"room for 5 samples", limit - 10, 440, 1, SE_FILE_WRITE_ERROR, 5},
        {"room for 5 samples and a byte", limit - 11, 440, 1, SE_FILE_WRITE_ERROR, 5},
        {"room for half a sample", limit - 1, 440, 1, SE_FILE_WRITE_ERROR, 0},
        {"after the most samples a file holds", wav_file_size(2147483625), 440, 1, SE_FILE_WRITE_ERROR, 0},
        {"at the limit, nothing to write", limit, 440, 0, SE_NO_ERROR, 0},
        {"at the limit, silence", limit, 0, 1, SE_FILE_WRITE_ERROR, 0},
    };
    const std::string path = temp_dir() + "/long.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = std::fopen(path.c_str(), "wb+");
        ASSERT_NE(stream, nullptr);
        std::filesystem::resize_file(path, c.start - wave_header_size);
        ASSERT_EQ(fseeko(stream, off_t(c.start - wave_header_size), SEEK_SET), 0);
        ASSERT_EQ(begin_wave_file(stream), SE_NO_ERROR);
        EXPECT_EQ(fill_file(c.freq, c.msec), c.expected);
        EXPECT_EQ(finish_wave_file(), SE_NO_ERROR);
        const std::uint64_t length = c.start + bytes_per_sample * c.samples_written;
        EXPECT_EQ(std::filesystem::file_size(path), length);

        std::string head(wave_header_size, '\0'), tail(bytes_per_sample * c.samples_written, '\0');
        stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::fread(head.data(), 1, head.size(), stream), head.size());
        ASSERT_EQ(fseeko(stream, off_t(c.start), SEEK_SET), 0);
        ASSERT_EQ(std::fread(tail.data(), 1, tail.size(), stream), tail.size());
        std::fclose(stream);
        EXPECT_EQ(head, header_bytes({}, length - wave_header_size));
        const std::vector<std::int16_t> written(tone.begin(), tone.begin() + long(c.samples_written));
        EXPECT_TRUE(same_samples(samples_of(tail), c.freq == 0 ? std::vector<std::int16_t>(written.size()) : written));
        std::filesystem::remove(path);
    }
}

// ---- Playing with "--play" ----------------------------------------------------------------

TEST(WavPlayback, FileWrittenWithOIsHeardSampleForSample)
{
    const capture_result written = capture_file(
        {"-f", "660", "-t", "150", "-g", "20", "-p", "-b", "240", "-m", "A5e C4s"});
    ASSERT_EQ(written.tool.exit_status, 0);
    const std::vector<std::int16_t>& samples = written.samples;
    ASSERT_GT(samples.size(), 8000u);

    // An output file open at the same time receives none of it.
    const std::string other = temp_dir() + "/other.wav";
    const capture_result played = capture_device({"-o", other, "--play", written.path});
    EXPECT_EQ(played.tool.out, "");
    EXPECT_EQ(played.tool.err, "");
    EXPECT_EQ(played.tool.exit_status, 0);
    EXPECT_TRUE(played_exactly(played.samples, samples));
    expect_file(other, {});
}

// A file to play, and what reading it gives.
struct play_case {
    const char* name;
    std::function<void(const std::string& path)> make;
    sound_error status;
    const char* out;
    std::vector<std::int16_t> heard;  // for files that play
    const char* err = "";
};

std::function<void(const std::string&)> bytes(std::string content)
{
    return [content](const std::string& path) { write_file(path, content); };
}

// The header, edited, in front of data.
std::function<void(const std::string&)> edited(const std::string& data, void (*edit)(header_fields&))
{
    header_fields fields;
    edit(fields);
    return bytes(header_bytes(fields, data.size()) + data);
}

// Sizes that ask the reader to take them from the file's length.
void patched(header_fields& h)
{
    h.riff_size = 0x80000024;
    h.data_size = 2;
}

std::vector<std::int16_t> twice_each(const std::vector<std::int16_t>& samples)
{
    std::vector<std::int16_t> out;
    for (std::int16_t s : samples) out.insert(out.end(), {s, s});
    return out;
}

TEST(WavPlayback, WhatTheReaderAcceptsAndRefuses)
{
    // A tone of 20 ms, and the bytes of its first 10 ms.
    const std::vector<std::int16_t> tone = expected_samples({{1000, 20}});
    const std::string data = sample_bytes(tone);
    static constexpr std::uint32_t half_bytes = bytes_per_sample * samples_of_ms(10);
    const std::vector<std::int16_t> first_half(tone.begin(), tone.begin() + half_bytes / bytes_per_sample);
    const std::string valid = header_bytes({}, data.size()) + data;
    const char* unknown = "Error: unknown\n";
    // clang-format off
    const play_case cases[] = {
        {"empty", bytes(""), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"one byte short of a header", bytes(valid.substr(0, wave_header_size - 1)), SE_INVALID_FILE_FORMAT, unknown,
         {}},
        {"riff id", edited(data, [](header_fields& h) { h.riff_id = "RIFX"; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"wave id", edited(data, [](header_fields& h) { h.wave_id = "wave"; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"fmt id", edited(data, [](header_fields& h) { h.fmt_id = "FMT "; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"data id", edited(data, [](header_fields& h) { h.data_id = "DATA"; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"two channels", edited(data, [](header_fields& h) { h.num_channels = 2; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"block align 1", edited(data, [](header_fields& h) { h.block_align = 1; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"block align 3", edited(data, [](header_fields& h) { h.block_align = 3; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"floating point", edited(data, [](header_fields& h) { h.audio_format = 3; }), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"data beyond the file", bytes(header_bytes({}, data.size() + 2) + data), SE_INVALID_FILE_FORMAT, unknown, {}},
        {"data of 4 GiB", edited(data, [](header_fields& h) { h.data_size = 0xFFFFFFFF; }), SE_INVALID_FILE_FORMAT,
         unknown, {}},
        // Fields that contradict the others, or the file.
        {"8 bits a sample in 2 bytes", edited(data, [](header_fields& h) { h.bits_per_sample = 8; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"0 bits a sample", edited(data, [](header_fields& h) { h.bits_per_sample = 0; }), SE_INVALID_FILE_FORMAT,
         unknown, {}},
        {"a byte rate of 1 byte a sample", edited(data, [](header_fields& h) { h.byte_rate = sample_rate; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"a format chunk of 18 bytes", edited(data, [](header_fields& h) { h.fmt_size = 18; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"a format chunk of 0xFFFFFFF0 bytes", edited(data, [](header_fields& h) { h.fmt_size = 0xFFFFFFF0; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"a RIFF size of 0", edited(data, [](header_fields& h) { h.riff_size = 0; }), SE_INVALID_FILE_FORMAT,
         unknown, {}},
        {"a RIFF size of 0xFFFFFFFF", edited(data, [](header_fields& h) { h.riff_size = 0xFFFFFFFF; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"a RIFF chunk one byte short of its data", edited(data, [](header_fields& h) { h.riff_size = 36 + bytes_per_sample * samples_of_ms(20) - 1; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"a RIFF chunk one byte beyond the file", edited(data, [](header_fields& h) { h.riff_size = 36 + bytes_per_sample * samples_of_ms(20) + 1; }),
         SE_INVALID_FILE_FORMAT, unknown, {}},
        {"missing", [](const std::string&) {}, SE_INPUT_FILE_OPEN_ERROR, "Error: SE_INPUT_FILE_OPEN_ERROR\n", {}},
        {"odd data size", edited(data, [](header_fields& h) { h.data_size = half_bytes + 1; }), SE_NO_ERROR, "",
         first_half},
        {"bytes after the data", edited(data + "\x7f\x7f", [](header_fields& h) { h.data_size = half_bytes; }),
         SE_NO_ERROR, "", first_half},
        {"bytes after the data outside the RIFF chunk",
         edited(data, [](header_fields& h) { h.data_size = half_bytes; h.riff_size = 36 + half_bytes; }),
         SE_NO_ERROR, "", first_half},
        {"size patch", edited(data, patched), SE_NO_ERROR, "", tone, "patching file sizes\n"},
        {"half the samples a second",
         edited(data, [](header_fields& h) { h.sample_rate = sample_rate / 2; h.byte_rate = bytes_per_second / 2; }),
         SE_NO_ERROR, "", twice_each(tone)},
    };
    // clang-format on
    const std::string dir = temp_dir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/play.wav";
        std::filesystem::remove(path);
        c.make(path);

        // In process: the status, and no sample block for a file that is refused.
        wave_header header {};
        std::int16_t untouched = 0;
        std::int16_t* samples = &untouched;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_wav(path.c_str(), header, samples), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        if (c.status != SE_NO_ERROR) {
            EXPECT_EQ(samples, nullptr) << "a sample block for a refused file";
        }
        if (samples != &untouched) std::free(samples);

        // As the user runs it.
        if (c.status == SE_NO_ERROR) {
            const capture_result played = capture_device({"--play", path});
            EXPECT_EQ(played.tool.out, c.out);
            EXPECT_EQ(played.tool.err, c.err);
            EXPECT_EQ(played.tool.exit_status, 0);
            EXPECT_TRUE(played_exactly(played.samples, c.heard));
        } else {
            const tool_result result = run_tool({"--play", path});
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.exit_status, 1);
        }
        std::filesystem::remove(path);
    }
}

// A rate that the device cannot play for the file's own length is refused (SE_INVALID_VALUE, as
// OpenAL refuses 0); the device here plays at the tool's rate. OpenAL Soft steps through a
// buffer by the ratio of the rates held in 1/4096ths (1.19), and plays at most ten times the
// device's rate (1.24): 1 Hz played 91 % short, 16 Hz 49 % long, 20 MHz 78 % long.
TEST(WavPlayback, RateThatCannotPlayAtItsLengthIsRefused)
{
    const std::vector<std::int16_t> constant(100, 8000);
    const std::string path = temp_dir() + "/rate.wav";
    const struct {
        std::uint32_t rate;
        bool plays;
    } cases[] = {
        {0, false},   {1, false},     {16, false},     {100, false},      {1000, true},
        {8000, true}, {441000, true}, {441001, false}, {11250000, false}, {20000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        header_fields fields;
        fields.sample_rate = c.rate;
        fields.byte_rate = c.rate * std::uint32_t(bytes_per_sample);
        write_file(path, header_bytes(fields, bytes_per_sample * constant.size()) + sample_bytes(constant));
        const capture_result played = capture_device({"--play", path});
        EXPECT_EQ(played.tool.out, c.plays ? "" : "Error: SE_INVALID_VALUE\n");
        EXPECT_EQ(played.tool.exit_status, c.plays ? 0 : 1);
        if (!c.plays) {
            EXPECT_EQ(first_sound(played.samples), played.samples.size()) << "something was heard";
            continue;
        }
        // Heard for its length within half a percent (and a sample at each end).
        const auto sound = std::count_if(played.samples.begin(), played.samples.end(),
                                         [](std::int16_t v) { return v != 0; });
        const double expected = double(constant.size()) * double(sample_rate) / c.rate;
        EXPECT_NEAR(double(sound), expected, 0.005 * expected + 2);
    }
}

// The tool's own files play up to the 4 GiB it writes: a data chunk larger than one buffer takes
// is queued in pieces, without a sample between them. A file of 2 GiB and a tone: its start is
// heard, then the run is interrupted (it would play for hours).
TEST(WavPlayback, DataOfMoreThan2GiBPlays)
{
    const std::vector<std::int16_t> tone = expected_samples({{1000, 100}});
    const std::string dir = temp_dir(), path = dir + "/large.wav", recording = dir + "/recording.wav";
    const std::uint64_t data_bytes = (std::uint64_t(1) << 31) + bytes_per_sample * tone.size();
    write_file(path, header_bytes({}, data_bytes) + sample_bytes(tone));
    std::filesystem::resize_file(path, wave_header_size + data_bytes);

    // The wave writer writes what it plays, in real time, behind a header of its own.
    const auto holds_the_tone = [&] {
        const std::string recorded = exists(recording) ? read_file(recording) : "";
        const std::size_t data = recorded.find("data");
        return data != std::string::npos &&
               holds_samples(samples_of(recorded, data + 8), tone, {.after_silence = true, .then = trailer::anything});
    };
    tool_process tool = start_tool({"--play", path}, capture_options(recording));
    // Until the tone has been written; the guard only stops a run that never plays.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds_the_tone() && !ended_within(tool, 10) && std::chrono::steady_clock::now() < guard) {
    }
    signal_tool(tool, SIGINT);
    const tool_result result = finish_tool(tool);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 128 + SIGINT);
    EXPECT_TRUE(holds_the_tone()) << "the start of the file was not heard";
}

TEST(WavPlayback, DirectoryIsRefused)
{
    // A directory opens for reading on Linux; depending on the file system its length is
    // unknown (SE_INVALID_FILE_FORMAT) or its header cannot be read (SE_FILE_READ_ERROR).
    const std::string dir = temp_dir();
    wave_header header {};
    std::int16_t* samples = nullptr;
    const sound_error status = read_wav(dir.c_str(), header, samples);
    EXPECT_TRUE(status == SE_FILE_READ_ERROR || status == SE_INVALID_FILE_FORMAT) << sound_error_text(status);
    EXPECT_EQ(samples, nullptr);

    const tool_result result = run_tool({"--play", dir});
    EXPECT_EQ(result.out, status == SE_FILE_READ_ERROR ? "Error: SE_FILE_READ_ERROR\n" : "Error: unknown\n");
    EXPECT_EQ(result.exit_status, 1);
}

TEST(WavPlayback, PlayWithoutPath)
{
    const tool_result result = run_tool({"--play"});
    EXPECT_EQ(result.out, "Error: SE_INVALID_OPTION\n");
    EXPECT_EQ(result.exit_status, 1);
}

// ---- Device and file in one run -----------------------------------------------------------

// "--play" does not cut off a tone of "-p" that is still waiting to be handed to the device.
TEST(WavPlayback, ToneRightBeforeItIsHeardWhole)
{
    const capture_result cq = capture_file({"-w", "30", "-c", "CQ"});
    ASSERT_EQ(cq.tool.exit_status, 0);
    const capture_result played = capture_device({"-f", "880", "-t", "300", "-p", "--play", cq.path});
    EXPECT_EQ(played.tool.out, "");
    EXPECT_EQ(played.tool.exit_status, 0);
    // The tone, then the file; the source waits for the tone to end before it takes the file,
    // so some silence may come between them.
    const std::vector<std::int16_t> tone = expected_samples({{880, 300}, {0, 50}});
    EXPECT_TRUE(played_in_turn(played.samples, {tone, cq.samples})) << "first the tone, then the file";
}

TEST(WavWriter, ToneBeforeTheFileIsOpenedGoesToTheDevice)
{
    const std::string path = temp_dir() + "/out.wav";
    const capture_result played = capture_device({"-t", "100", "-p", "-o", path, "-f", "880"});
    EXPECT_EQ(played.tool.out, "");
    EXPECT_EQ(played.tool.exit_status, 0);
    EXPECT_TRUE(played_exactly(played.samples, expected_samples({{440, 100}, {0, 50}})));
    expect_file(path, expected_samples({{880, 100}, {0, 50}}));
}

}  // namespace
