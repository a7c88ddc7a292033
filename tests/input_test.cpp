// Text input: MIDI strings and Morse texts read line by line from a file ("-i") or from
// standard input ("-I"), each line sent, heard and (with "-e") echoed before the next is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// A tool that stops reading its standard input early must not end this program.
const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// ---- What lines send, at the default settings ---------------------------------------------

using segments = std::vector<segment>;

segments joined(const std::vector<segments>& parts)
{
    segments all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// MIDI at 120 quarter notes per minute with a gap of 50 ms.
const segments a4s = {{440, 75}, {0, 50}};           // "A4s": a sixteenth, 125 ms
const segments c5s = {{note_hz(72), 75}, {0, 50}};   // "C5s"
const segments c4q = {{note_hz(60), 450}, {0, 50}};  // "C4q"
const segments half_rest = {{0, 1000}};              // "rh"
const segments final_tone = {{440, 200}, {0, 50}};   // no arguments' tone

// Morse at 20 words per minute: dit, mark space and unit all 60 ms, tones of 750 Hz.
const segments morse_e = {{750, 60}, {0, 60}, {0, 120}};   // ".", letter gap
const segments morse_t = {{750, 180}, {0, 60}, {0, 120}};  // "-", letter gap
const segments word_gap = {{0, 240}};                      // at a line end, a space
// "É" (and "é"): "..-..".
const segments accented_e = {{750, 60}, {0, 60}, {750, 60}, {0, 60}, {750, 180}, {0, 60},
                             {750, 60}, {0, 60}, {750, 60}, {0, 60}, {0, 120}};

const std::string spaces_1020(1020, ' ');

// ---- Running the tool on an input -----------------------------------------------------------

enum class source { file, standard_input };

// Runs the tool into a fresh .wav file with `before`, then "-i" with a file holding text (or
// "-I" with text on standard input), and `after`.
capture_result run_with_input(const std::vector<std::string>& before, const std::string& text, source from,
                              const std::vector<std::string>& after)
{
    const std::string input = temp_dir() + "/input.txt";
    std::vector<std::string> args = before;
    tool_options options;
    if (from == source::file) {
        write_file(input, text);
        args.insert(args.end(), {"-i", input});
    } else {
        options.stdin_data = text;
        args.push_back("-I");
    }
    args.insert(args.end(), after.begin(), after.end());
    return capture_file(args, options);
}

// Checks that a .wav file holds exactly the samples of the segments, and nothing else.
void expect_wav_holds(const std::string& path, const segments& sent, const std::string& what)
{
    const std::vector<std::int16_t> expected = expected_samples(sent);
    EXPECT_EQ(read_file(path).size(), wav_file_size(expected.size())) << what;
    EXPECT_TRUE(same_samples(wav_samples(path), expected)) << what << ": the samples differ";
}

// ---- Both forms, from a file and from standard input ------------------------------------------

struct input_case {
    const char* name;
    std::vector<std::string> settings;  // options before the input
    const char* form;                   // "-m" or "-c"
    std::string text;
    source from;
    std::string out;  // standard output: MIDI tokens and echoed lines
    segments sent;
};

// clang-format off
const input_case input_cases[] = {
    {"MidiLinesFromAFile", {}, "-m", "A4s\nC5s\n", source::file, "[A4s]\nA4s\n[C5s]\nC5s\n", joined({a4s, c5s})},
    {"MidiLinesFromStandardInput", {}, "-m", "A4s\nC5s\n", source::standard_input, "[A4s]\nA4s\n[C5s]\nC5s\n",
     joined({a4s, c5s})},
    // The line end stays in the text: it is a separator and sends a word gap.
    {"MorseLinesFromAFile", {}, "-c", "E\nT\n", source::file, "E\nT\n", joined({morse_e, word_gap, morse_t, word_gap})},
    {"MorseLinesFromStandardInput", {}, "-c", "E\nT\n", source::standard_input, "E\nT\n",
     joined({morse_e, word_gap, morse_t, word_gap})},
    // Nothing is sent or echoed, and the final tone does not play.
    {"EmptyFileMidi", {}, "-m", "", source::file, "", {}},
    {"EmptyFileMorse", {}, "-c", "", source::file, "", {}},
    {"EmptyStandardInputMorse", {}, "-c", "", source::standard_input, "", {}},
    // The last line is sent without a line end, and echoed without one.
    {"LastLineWithoutLineEndMidi", {}, "-m", "A4s\nC5s", source::file, "[A4s]\nA4s\n[C5s]\nC5s", joined({a4s, c5s})},
    {"LastLineWithoutLineEndMorse", {}, "-c", "E\nT", source::standard_input, "E\nT",
     joined({morse_e, word_gap, morse_t})},
    // An empty line is the text of its line end alone: echoed as an empty line, and in
    // Morse a separator at the start of a text, so one word gap.
    {"EmptyLineMidi", {}, "-m", "A4s\n\nC5s\n", source::file, "[A4s]\nA4s\n\n[C5s]\nC5s\n", joined({a4s, c5s})},
    {"EmptyLineMorse", {}, "-c", "E\n\nT\n", source::file, "E\n\nT\n",
     joined({morse_e, word_gap, word_gap, morse_t, word_gap})},
    // 1023 characters with the line end are one read.
    {"LineOf1023CharactersIsOneRead", {}, "-c", "E" + std::string(1021, ' ') + "\n", source::file,
     "E" + std::string(1021, ' ') + "\n", joined({morse_e, word_gap})},
    // One more and the line end is a read of its own: a text that starts with a separator.
    {"LineOf1024CharactersIsTwoReads", {}, "-c", "E" + std::string(1022, ' ') + "\n", source::file,
     "E" + std::string(1022, ' ') + "\n", joined({morse_e, word_gap, word_gap})},
    // The read ends after 1023 bytes, inside "A4s.": the piece is cut after its last separator,
    // and the token arrives whole with the rest of the line. Each piece is echoed once it has been
    // sent, the first without a line end: together they are the line.
    {"LongLineIsCutAtItsLastSeparator", {}, "-m", spaces_1020 + "A4s. C5s\n", source::standard_input,
     spaces_1020 + "[A4s.]\n[C5s]\nA4s. C5s\n", joined({{{440, 137.5}, {0, 50}}, c5s})},
    // Where the read ends with a token that the next byte does not go on, nothing is cut.
    {"LongLineEndingAtASeparatorIsNotCut", {}, "-m", spaces_1020 + "A4s C5s\n", source::file,
     "[A4s]\n" + spaces_1020 + "A4s[C5s]\n C5s\n", joined({a4s, c5s})},
    // A piece without a separator is cut before the character that its end would split: the
    // accented E (two bytes in UTF-8) arrives whole. "`" is a pause of one unit.
    {"LongLineWithoutSeparatorKeepsItsCharactersWhole", {}, "-c", std::string(1022, '`') + "\xC3\x89\n",
     source::file, std::string(1022, '`') + "\xC3\x89\n",
     joined({segments(1022, {0, 60}), accented_e, word_gap})},
    // A NUL byte separates as a space does, and the rest of the line is sent; the echo writes the
    // line as it was read.
    {"NulByteSeparatesMidi", {}, "-m", std::string("A4s\0C5s\n", 8), source::file,
     "[A4s]\n[C5s]\n" + std::string("A4s\0C5s\n", 8), joined({a4s, c5s})},
    {"NulByteSeparatesMorse", {}, "-c", std::string("E\0T\n", 4), source::standard_input,
     std::string("E\0T\n", 4), joined({morse_e, word_gap, morse_t, word_gap})},
    // The speed settings apply to every line: at 10 words per minute with characters at 20,
    // marks of 60 ms and spaces stretched to units of 120 + 31 x 60 / 19 ms.
    {"FarnsworthTimingOnEveryLine", {"-w", "10", "-x", "20"}, "-c", "E\nE\n", source::file, "E\nE\n",
     [] {
         const double c = 60, s = 120 + (31 * (120 - c)) / 19;
         const segments line = {{750, c}, {0, c}, {0, 3 * s - c}, {0, 4 * s}};
         return joined({line, line});
     }()},
    // At 500 quarter notes per minute a thirty-second (15 ms) is shorter than the gap: it
    // takes the gap into its tone, and the gap stays 0 for the rest of its line only.
    {"EveryLineStartsWithTheGap", {"-b", "500"}, "-m", "A4t\nA4q\n", source::standard_input,
     "[A4t]\nA4t\n[A4q]\nA4q\n", {{440, 65}, {0, 0}, {440, 70}, {0, 50}}},
};
// clang-format on

void PrintTo(const input_case& c, std::ostream* os)
{
    *os << c.name;
}

class InputForms : public testing::TestWithParam<input_case> {};

TEST_P(InputForms, EachLineIsSentAndEchoed)
{
    const input_case& c = GetParam();
    std::vector<std::string> before = c.settings;
    before.push_back("-e");
    const capture_result run = run_with_input(before, c.text, c.from, {c.form});
    EXPECT_EQ(run.tool.out, c.out);
    EXPECT_EQ(run.tool.err, "");
    EXPECT_EQ(run.tool.exit_status, 0);
    expect_wav_holds(run.path, c.sent, "what the lines sent");
}

INSTANTIATE_TEST_SUITE_P(TextInput, InputForms, testing::ValuesIn(input_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextInput, WithoutEchoOnlyTheTokensAreWritten)
{
    const capture_result midi = run_with_input({}, "A4s\nC5s\n", source::file, {"-m"});
    EXPECT_EQ(midi.tool.out, "[A4s]\n[C5s]\n");
    expect_wav_holds(midi.path, joined({a4s, c5s}), "MIDI");
    const capture_result morse = run_with_input({}, "E\n", source::standard_input, {"-c"});
    EXPECT_EQ(morse.tool.out, "");
    expect_wav_holds(morse.path, joined({morse_e, word_gap}), "Morse");
}

// An empty input still opens the audio device (its wave writer creates the recording), and
// nothing plays: no line, no final tone.
TEST(TextInput, EmptyInputOpensTheDeviceAndPlaysNothing)
{
    for (const char* form : {"-m", "-c"}) {
        const std::string input = temp_dir() + "/empty.txt";
        write_file(input, "");
        const capture_result played = capture_device({"-i", input, form});
        EXPECT_EQ(played.tool.out, "") << form;
        EXPECT_EQ(played.tool.exit_status, 0) << form;
        EXPECT_TRUE(std::filesystem::exists(played.path)) << form << ": the device was not opened";
        EXPECT_TRUE(std::all_of(played.samples.begin(), played.samples.end(), [](std::int16_t v) { return v == 0; }))
            << form << ": something played";
    }
}

// ---- An open input that no input form reads ----------------------------------------------------

struct unread_case {
    const char* name;
    std::vector<std::string> after;  // the arguments after "-o out.wav -i file"
    std::string out;
    int exit_status;
    segments sent;
};

const unread_case unread_cases[] = {
    // "-m" with a value is the string form: the file is not read and no final tone follows.
    {"MidiStringFormWins", {"-m", "C4q"}, "[C4q]\n", 0, c4q},
    {"MorseStringFormWins", {"-c", "E"}, "", 0, morse_e},
    // Opened and closed unread; the final tone plays.
    {"InputAloneKeepsTheFinalTone", {}, "", 0, final_tone},
    // "-m" is not the last argument, so "-e" is its MIDI string.
    {"OptionAfterMidiIsItsString", {"-m", "-e"}, "[-e]\nError: SE_INVALID_NOTE\n", 1, {}},
};

void PrintTo(const unread_case& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadInput : public testing::TestWithParam<unread_case> {};

TEST_P(UnreadInput, StaysUnread)
{
    const unread_case& c = GetParam();
    const capture_result run = run_with_input({}, "A4s\nE\n", source::file, c.after);
    EXPECT_EQ(run.tool.out, c.out);
    EXPECT_EQ(run.tool.exit_status, c.exit_status);
    expect_wav_holds(run.path, c.sent, "what was sent");
}

INSTANTIATE_TEST_SUITE_P(TextInput, UnreadInput, testing::ValuesIn(unread_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Inputs refused before any line is sent ----------------------------------------------------

struct refusal_case {
    const char* name;
    std::vector<std::string> args;  // "{a}" and "{b}": input files, "{dir}": a directory,
                                    // "{missing}": no such path, "{wav}": the output file
    std::string out;
    bool close_stdin = false;
    std::string driver = "null";
};

// clang-format off
const refusal_case refusal_cases[] = {
    {"SecondFile", {"-o", "{wav}", "-e", "-i", "{a}", "-i", "{b}", "-m"}, "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
    {"FileAfterStandardInput", {"-o", "{wav}", "-e", "-I", "-i", "{a}", "-m"}, "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
    {"StandardInputAfterFile", {"-o", "{wav}", "-e", "-i", "{a}", "-I", "-m"}, "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
    {"StandardInputAfterFileMorse", {"-o", "{wav}", "-e", "-i", "{a}", "-I", "-c"},
     "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
    {"MissingPath", {"-o", "{wav}", "-e", "-i", "{missing}", "-m"}, "Error: SE_INPUT_FILE_OPEN_ERROR\n"},
    // A directory opens for reading on this system, but its first read fails.
    {"DirectoryMidi", {"-o", "{wav}", "-e", "-i", "{dir}", "-m"}, "Error: SE_FILE_READ_ERROR\n"},
    {"DirectoryMorse", {"-o", "{wav}", "-e", "-i", "{dir}", "-c"}, "Error: SE_FILE_READ_ERROR\n"},
    {"MidiWithoutInput", {"-o", "{wav}", "-e", "-m"}, "Error: SE_INVALID_OPTION\n"},
    {"MorseWithoutInput", {"-o", "{wav}", "-c"}, "Error: SE_INVALID_OPTION\n"},
    // Characters slower than words: the input form refuses with its own status...
    {"SlowCharactersInputForm", {"-o", "{wav}", "-w", "30", "-x", "20", "-e", "-i", "{a}", "-c"},
     "Error: SE_INVALID_OPTION\n"},
    // ...where the string form refuses with SE_INVALID_WPM.
    {"SlowCharactersStringForm", {"-o", "{wav}", "-w", "30", "-x", "20", "-c", "abc"}, "Error: SE_INVALID_WPM\n"},
    {"StandardInputClosed", {"-e", "-I", "-m"}, "Error: SE_INPUT_FILE_OPEN_ERROR\n", true},
    // The .wav file opened while standard input was closed has taken its descriptor; that
    // file is no standard input either.
    {"StandardInputClosedBehindTheWavFile", {"-o", "{wav}", "-e", "-I", "-m"}, "Error: SE_INPUT_FILE_OPEN_ERROR\n",
     true},
    // No device: no line is read.
    {"NoDevice", {"-o", "{wav}", "-e", "-i", "{a}", "-m"}, "Error: SE_NO_DEVICE\n", false, "no-such-driver"},
    // The refusal of slow characters comes after the start of sound and replaces its status.
    {"NoDeviceAndSlowCharacters", {"-o", "{wav}", "-w", "30", "-x", "20", "-e", "-i", "{a}", "-c"},
     "Error: SE_INVALID_OPTION\n", false, "no-such-driver"},
};
// clang-format on

void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedInput : public testing::TestWithParam<refusal_case> {};

TEST_P(RefusedInput, NothingIsSent)
{
    const refusal_case& c = GetParam();
    const std::string dir = temp_dir(), wav = dir + "/out.wav";
    write_file(dir + "/a", "A4s\nE\n");
    write_file(dir + "/b", "C5s\nT\n");
    std::filesystem::create_directory(dir + "/dir");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(arg == "{wav}" ? wav : arg.front() == '{' ? dir + "/" + arg.substr(1, arg.size() - 2) : arg);
    }
    tool_options options;
    if (c.close_stdin) options.closed = {0};
    options.driver = c.driver;
    const tool_result tool = run_tool(args, options);
    EXPECT_EQ(tool.out, c.out);
    EXPECT_EQ(tool.exit_status, 1);
    EXPECT_EQ(wav_samples(wav).size(), 0u) << "something was sent";
}

INSTANTIATE_TEST_SUITE_P(TextInput, RefusedInput, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A failing line ----------------------------------------------------------------------------

TEST(TextInput, FailingLineIsEchoedAndEndsTheInput)
{
    for (const source from : {source::file, source::standard_input}) {
        const capture_result run = run_with_input({"-e"}, "A4s\nX4q C5s\nC5s\n", from, {"-m"});
        EXPECT_EQ(run.tool.out, "[A4s]\nA4s\n[X4q]\nX4q C5s\nError: SE_INVALID_NOTE\n");
        EXPECT_EQ(run.tool.exit_status, 1);
        expect_wav_holds(run.path, a4s, "only the first line");
    }
}

// ---- The FCC report of the Morse input form ----------------------------------------------------

std::regex one_fcc_report(int count)
{
    return std::regex("Elapsed -?[0-9]+\\.[0-9] seconds\nFCC char count " + std::to_string(count) +
                      "\nFCC wpm [^\n]+\n");
}

TEST(TextInput, MorseInputWritesOneReportForTheWholeInput)
{
    const struct {
        const char* name;
        std::vector<std::string> settings;
        std::string text;
        source from;
        int count;
        std::string out;
    } cases[] = {
        // Ten letters, two digits of 2 each, over three lines.
        {"ThreeLines", {}, "HELLO\nWORLD\n42\n", source::file, 14, ""},
        {"ThreeLinesOnStandardInput", {}, "HELLO\nWORLD\n42", source::standard_input, 14, ""},
        {"EmptyInput", {}, "", source::file, 0, ""},
        // Refused before the first line: a report all the same.
        {"SlowCharacters", {"-w", "30", "-x", "20"}, "HELLO\n", source::file, 0, "Error: SE_INVALID_OPTION\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> settings = c.settings;
        settings.push_back("--fcc");
        const tool_result tool = run_with_input(settings, c.text, c.from, {"-c"}).tool;
        EXPECT_TRUE(std::regex_match(tool.err, one_fcc_report(c.count))) << c.name << ":\n" << tool.err;
        EXPECT_EQ(tool.out, c.out) << c.name;
    }
}

// The sink fails on the first line when its samples cannot be written (a disk that is full
// once the header is written): the line is echoed, no other line is read, and the FCC report
// holds the count reached: the "H", counted before its first tone failed.
TEST(TextInput, LineThatCannotBeWrittenEndsTheInput)
{
    const std::string dir = temp_dir(), input = dir + "/input.txt", output = dir + "/out.wav";
    tool_options full_disk;
    full_disk.file_size_limit = 1000;
    write_file(input, "A4s\nC5s\n");
    tool_result tool = run_tool({"-e", "-i", input, "-o", output, "-m"}, full_disk);
    EXPECT_EQ(tool.out, "[A4s]\nA4s\nError: SE_FILE_WRITE_ERROR\n");
    write_file(input, "HELLO\nWORLD\n");
    tool = run_tool({"--fcc", "-e", "-i", input, "-o", output, "-c"}, full_disk);
    EXPECT_EQ(tool.out, "HELLO\nError: SE_FILE_WRITE_ERROR\n");
    EXPECT_TRUE(std::regex_match(tool.err, one_fcc_report(1))) << tool.err;
}

// ---- Standard input read as it arrives ---------------------------------------------------------

// The samples that OpenAL Soft's wave writer has written so far: everything after its data
// chunk's header (whose size it fills in only at the end).
std::vector<std::int16_t> recorded_so_far(const std::string& path)
{
    const std::string bytes = read_file(path);
    const std::size_t data = bytes.find("data", 12);
    return data == std::string::npos ? std::vector<std::int16_t> {} : samples_of(bytes, data + 8);
}

// What has reached a file or a recording by the time a line is echoed: the line at least up
// to its last sound (its trailing silence may be missing); whether anything follows is for
// the test to say.
const sample_match through_last_sound {.holds = extent::to_last_sound, .then = trailer::anything};
const sample_match played_through_last_sound {
    .after_silence = true, .holds = extent::to_last_sound, .then = trailer::anything};

// Polls (with a pause between looks) until check() holds or the guard of 20 s has passed.
template <typename Check>
bool eventually(Check check)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!check()) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The test holds standard input open and writes the second line only after the first one
// has been echoed, so the tool can only have sent what it has seen of the first.
//
// When the echo appears, the device has played the line: the recording of OpenAL Soft's
// wave writer holds it up to its last sound. That writer mixes one short update after
// another and writes each (through a stdio buffer of a few kilobytes) before mixing the
// next; the source stops only in the update that plays its last queued sample. Each line
// ends with at least 300 ms of silence, so the updates holding the line's last sound, and
// the buffer after them, have been written before the tool can see the source stopped.
//
// While the tool waits for the second line, the device goes on playing silence: the
// recording grows to hold the whole first line and nothing after it.
TEST(TextInput, StandardInputIsSentLineByLineAsItArrives)
{
    const struct {
        const char* form;
        std::string first, second;
        std::string first_out, second_out;
        segments first_sent, second_sent;
        // clang-format off
    } cases[] = {
        {"-m", "A4s re\n", "C5s re\n", "[A4s]\n[re]\nA4s re\n", "[C5s]\n[re]\nC5s re\n",
         joined({a4s, {{0, 250}}}), joined({c5s, {{0, 250}}})},
        // The letter gap and the line end's word gap: 360 ms of silence.
        {"-c", "E\n", "T\n", "E\n", "T\n", joined({morse_e, word_gap}), joined({morse_t, word_gap})},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string recording = temp_dir() + "/recording.wav";
        const std::vector<std::int16_t> first = expected_samples(c.first_sent),
                                        second = expected_samples(c.second_sent);
        tool_process tool = start_tool({"-e", "-I", c.form}, capture_options(recording));
        ASSERT_TRUE(write_to_tool(tool, c.first));
        ASSERT_TRUE(read_output_until(tool, c.first)) << c.form << ": the first line was not echoed; output\n"
                                                      << tool.result.out;
        EXPECT_TRUE(holds_samples(recorded_so_far(recording), first, played_through_last_sound))
            << c.form << ": echoed before the device played the line";
        EXPECT_EQ(tool.result.out, c.first_out) << c.form;
        testing::AssertionResult heard = testing::AssertionSuccess();
        EXPECT_TRUE(eventually([&] { return bool(heard = played_exactly(recorded_so_far(recording), first)); }))
            << c.form << ": while the tool waits for the second line: " << heard.message();
        ASSERT_TRUE(write_to_tool(tool, c.second));
        const tool_result result = finish_tool(tool);
        EXPECT_EQ(result.out, c.first_out + c.second_out) << c.form;
        EXPECT_EQ(result.exit_status, 0) << c.form;
        EXPECT_TRUE(played_in_turn(wav_samples(recording), {first, second})) << c.form;
    }
}

// Into a .wav file: when the echo of a line appears, the file already holds the line's
// samples, from the first sample after the header on. The file's stdio buffer (not flushed
// per line, and needing no flush) may still hold its last few kilobytes, so every line ends
// with a second of silence and the file must hold everything up to the line's last sound.
TEST(TextInput, EachEchoFollowsTheSendingOfItsLine)
{
    const struct {
        const char* form;
        std::vector<std::string> lines;
        std::vector<std::string> outs;
        std::vector<segments> sent;
        // clang-format off
    } cases[] = {
        {"-m", {"A4s rh\n", "C5s rh\n"}, {"[A4s]\n[rh]\nA4s rh\n", "[C5s]\n[rh]\nC5s rh\n"},
         {joined({a4s, half_rest}), joined({c5s, half_rest})}},
        // "~": a second of silence and its letter gap, then the line end's word gap.
        {"-c", {"E~\n", "T~\n"}, {"E~\n", "T~\n"},
         {joined({morse_e, {{0, 1000}, {0, 120}}, word_gap}), joined({morse_t, {{0, 1000}, {0, 120}}, word_gap})}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string wav = temp_dir() + "/out.wav";
        tool_process tool = start_tool({"-e", "-I", "-o", wav, c.form});
        std::string out;
        segments sent;
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            ASSERT_TRUE(write_to_tool(tool, c.lines[k]));
            ASSERT_TRUE(read_output_until(tool, c.lines[k])) << c.form << ": line " << k + 1 << " was not echoed";
            out += c.outs[k];
            EXPECT_EQ(tool.result.out, out) << c.form;
            sent = joined({sent, c.sent[k]});
            const std::vector<std::int16_t> expected = expected_samples(sent);
            const std::vector<std::int16_t> written = samples_of(read_file(wav), wave_header_size);
            EXPECT_TRUE(holds_samples(written, expected, through_last_sound))
                << c.form << ": line " << k + 1 << " echoed before it was sent";
            EXPECT_LE(written.size(), expected.size()) << c.form << ": more than the lines so far";
        }
        const tool_result result = finish_tool(tool);
        EXPECT_EQ(result.out, out) << c.form;
        EXPECT_EQ(result.exit_status, 0) << c.form;
        expect_wav_holds(wav, sent, c.form);
    }
}

}  // namespace
