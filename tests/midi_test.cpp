// The MIDI string player: what every kind of token sends and echoes, the gap rule across a
// string, sink failures, and the "-b" and "-m" options as a user runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "patterns.h"
#include "sound.h"
#include "support.h"

namespace {

// ---- Expected values ----------------------------------------------------------------------

// One duration item of q quarter notes, in ms: 1000 × q × 60 / bpm, in that order.
double item_ms(double q, double bpm)
{
    return ((1000 * q) * 60) / bpm;
}

// The dot and the triplet mark, applied to an item's quarter notes in that order.
double dotted(double q)
{
    return q * 1.5;
}

double triplet(double q)
{
    return q * 2 / 3;
}

// ---- Running play_midi in-process ---------------------------------------------------------

struct midi_result {
    sound_error status;
    std::string out;                    // what was written to standard output
    std::vector<std::int16_t> samples;  // what went through the sink
};

// Plays the strings one after another into one scratch file, as successive calls would.
midi_result run_midi(double bpm, double gap_msec, const std::vector<std::string>& strings)
{
    std::FILE* file = begun_wave_file();
    EXPECT_NE(file, nullptr);
    midi_result r {SE_NO_ERROR, "", {}};
    if (file == nullptr) return r;
    testing::internal::CaptureStdout();
    for (const std::string& s : strings) {
        r.status = play_midi(bpm, gap_msec, s.c_str());
        if (r.status != SE_NO_ERROR) break;
    }
    r.out = testing::internal::GetCapturedStdout();
    r.samples = finished_samples(file);
    return r;
}

midi_result run_midi(double bpm, double gap_msec, const std::string& midi_string)
{
    return run_midi(bpm, gap_msec, std::vector<std::string> {midi_string});
}

// A 40-digit note number that is 60 modulo 2^64 (and so modulo 2^32): an accumulator that
// wrapped around instead of saturating would take it for middle C.
const std::string wrapping_note = "1000000000000000000011572748559702818876";
// 40 digits whose value is 60: the digits are not limited in count, only in value.
const std::string padded_note = std::string(38, '0') + "60";

// ---- Single tokens ------------------------------------------------------------------------

struct token_case {
    double bpm;
    double gap_msec;
    std::string token;
    sound_error status;
    std::vector<segment> sent;  // a note's tone and silence, or a rest's one silence
};

// At 120 bpm a quarter note is 500 ms; the gap is 50 ms unless a row says otherwise.
const double f60 = note_hz(60);
// clang-format off
const std::vector<token_case> token_cases = {
    // Pitch forms, with and without a duration
    {120, 50, "C4q", SE_NO_ERROR, {{f60, 450}, {0, 50}}},
    {120, 50, "c#4e.", SE_NO_ERROR, {{note_hz(61), 325}, {0, 50}}},
    {120, 50, "Bb3h3", SE_NO_ERROR, {{note_hz(58), item_ms(triplet(2), 120) - 50}, {0, 50}}},
    {120, 50, "60", SE_NO_ERROR, {{f60, 400}, {0, 50}}},
    {120, 50, "060", SE_NO_ERROR, {{f60, 400}, {0, 50}}},
    {120, 50, padded_note + "q", SE_NO_ERROR, {{f60, 450}, {0, 50}}},
    {120, 50, "R", SE_NO_ERROR, {{0, 450}}},
    {120, 50, "rq", SE_NO_ERROR, {{0, 500}}},
    {120, 50, "Rest", SE_NO_ERROR, {{0, 437.5}}},
    {120, 50, "Rq.", SE_NO_ERROR, {{0, 750}}},
    // Every letter, both cases, and the accidentals
    {120, 50, "d4", SE_NO_ERROR, {{note_hz(62), 400}, {0, 50}}},
    {120, 50, "E4", SE_NO_ERROR, {{note_hz(64), 400}, {0, 50}}},
    {120, 50, "F4", SE_NO_ERROR, {{note_hz(65), 400}, {0, 50}}},
    {120, 50, "g4", SE_NO_ERROR, {{note_hz(67), 400}, {0, 50}}},
    {120, 50, "A4", SE_NO_ERROR, {{440, 400}, {0, 50}}},
    {120, 50, "b4", SE_NO_ERROR, {{note_hz(71), 400}, {0, 50}}},
    {120, 50, "Bb4", SE_NO_ERROR, {{note_hz(70), 400}, {0, 50}}},
    {120, 50, "bb4", SE_NO_ERROR, {{note_hz(70), 400}, {0, 50}}},
    {120, 50, "Cb4", SE_NO_ERROR, {{note_hz(59), 400}, {0, 50}}},
    {120, 50, "E#4", SE_NO_ERROR, {{note_hz(65), 400}, {0, 50}}},
    {120, 50, "BB4", SE_INVALID_NOTE, {}},  // an upper-case B is no flat, and no octave
    // The range of note numbers, 16 to 127
    {120, 50, "E0q", SE_NO_ERROR, {{note_hz(16), 450}, {0, 50}}},
    {120, 50, "16", SE_NO_ERROR, {{note_hz(16), 400}, {0, 50}}},
    {120, 50, "127w", SE_NO_ERROR, {{note_hz(127), 1950}, {0, 50}}},
    {120, 50, "G9", SE_NO_ERROR, {{note_hz(127), 400}, {0, 50}}},
    {120, 50, "C0q", SE_INVALID_MIDI, {}},
    {120, 50, "Eb0", SE_INVALID_MIDI, {}},
    {120, 50, "B#9q", SE_INVALID_MIDI, {}},
    {120, 50, "G#9", SE_INVALID_MIDI, {}},
    {120, 50, "15q", SE_INVALID_MIDI, {}},
    {120, 50, "128q", SE_INVALID_MIDI, {}},
    {120, 50, "0", SE_INVALID_MIDI, {}},
    {120, 50, wrapping_note, SE_INVALID_MIDI, {}},
    {120, 50, wrapping_note + "q", SE_INVALID_MIDI, {}},
    // Pitches that are not one
    {120, 50, "X4q", SE_INVALID_NOTE, {}},
    {120, 50, "H4", SE_INVALID_NOTE, {}},
    {120, 50, "#4", SE_INVALID_NOTE, {}},
    {120, 50, "-60", SE_INVALID_NOTE, {}},
    {120, 50, "C", SE_INVALID_NOTE, {}},
    {120, 50, "Eb", SE_INVALID_NOTE, {}},
    {120, 50, "C#q", SE_INVALID_NOTE, {}},
    {120, 50, "C-1", SE_INVALID_NOTE, {}},
    // Duration letters, either case, and their combinations
    {120, 50, "C4d", SE_NO_ERROR, {{f60, 3950}, {0, 50}}},
    {120, 50, "C4W", SE_NO_ERROR, {{f60, 1950}, {0, 50}}},
    {120, 50, "C4H", SE_NO_ERROR, {{f60, 950}, {0, 50}}},
    {120, 50, "C4Q", SE_NO_ERROR, {{f60, 450}, {0, 50}}},
    {120, 50, "C4E", SE_NO_ERROR, {{f60, 200}, {0, 50}}},
    {120, 50, "C4s", SE_NO_ERROR, {{f60, 75}, {0, 50}}},
    {120, 50, "C4T", SE_NO_ERROR, {{f60, 12.5}, {0, 50}}},
    {120, 50, "C4h.e", SE_NO_ERROR, {{f60, 1700}, {0, 50}}},
    {120, 50, "C4qq", SE_NO_ERROR, {{f60, 950}, {0, 50}}},
    {120, 50, "C4q.3", SE_NO_ERROR, {{f60, 450}, {0, 50}}},
    {120, 50, "C4e3", SE_NO_ERROR, {{f60, item_ms(triplet(0.5), 120) - 50}, {0, 50}}},
    {120, 50, "C4e.3s3",
     SE_NO_ERROR,
     {{f60, (item_ms(triplet(dotted(0.5)), 120) + item_ms(triplet(0.25), 120)) - 50}, {0, 50}}},
    // Durations that are not one
    {120, 50, "C10q", SE_INVALID_NOTE, {}},
    {120, 50, "C4q3.", SE_INVALID_NOTE, {}},
    {120, 50, "C4q..", SE_INVALID_NOTE, {}},
    {120, 50, "C4q33", SE_INVALID_NOTE, {}},
    {120, 50, "C4q4", SE_INVALID_NOTE, {}},
    {120, 50, "C4x", SE_INVALID_NOTE, {}},
    {120, 50, "C4.", SE_INVALID_NOTE, {}},
    {120, 50, "60.q", SE_INVALID_NOTE, {}},
    {120, 50, "R3", SE_INVALID_NOTE, {}},
    // Other tempos: the triplets are where the order of the length formula shows
    {20, 50, "C4t", SE_NO_ERROR, {{f60, 325}, {0, 50}}},
    {500, 50, "C4e", SE_NO_ERROR, {{f60, 10}, {0, 50}}},
    {500, 50, "60", SE_NO_ERROR, {{f60, 20}, {0, 50}}},
    {180, 50, "C4e3", SE_NO_ERROR, {{f60, item_ms(triplet(0.5), 180) - 50}, {0, 50}}},
    {180, 50, "C4s3", SE_NO_ERROR, {{f60, item_ms(triplet(0.25), 180) - 50}, {0, 50}}},
    {150, 50, "C4e3", SE_NO_ERROR, {{f60, item_ms(triplet(0.5), 150) - 50}, {0, 50}}},
    {100, 50, "C4e3", SE_NO_ERROR, {{f60, item_ms(triplet(0.5), 100) - 50}, {0, 50}}},
    // The gap rule within one token: a gap as long as the note or longer is added to it
    {120, 50, "C4t3", SE_NO_ERROR, {{f60, item_ms(triplet(0.125), 120) + 50}, {0, 0}}},
    {120, 50, "Rt3", SE_NO_ERROR, {{0, item_ms(triplet(0.125), 120) + 50}}},
    {150, 50, "C4t", SE_NO_ERROR, {{f60, 100}, {0, 0}}},  // length exactly the gap
    {150, 50, "Rt", SE_NO_ERROR, {{0, 100}}},
    {150, 49.5, "C4t", SE_NO_ERROR, {{f60, 0.5}, {0, 49.5}}},
    {120, 300, "C4", SE_NO_ERROR, {{f60, 500}, {0, 0}}},
    {120, 250, "C4", SE_NO_ERROR, {{f60, 500}, {0, 0}}},  // 500 − 250 is exactly the gap
    {120, 249, "C4", SE_NO_ERROR, {{f60, 2}, {0, 249}}},
    {120, 250, "R", SE_NO_ERROR, {{0, 500}}},
    {120, 249, "R", SE_NO_ERROR, {{0, 251}}},
    {120, 0, "C4q", SE_NO_ERROR, {{f60, 500}, {0, 0}}},
    {120, 0, "C4", SE_NO_ERROR, {{f60, 500}, {0, 0}}},
};
// clang-format on

TEST(MidiTokens, EachTokenSendsItsToneAndSilenceAndIsEchoed)
{
    for (const token_case& c : token_cases) {
        SCOPED_TRACE(c.token + " at " + std::to_string(c.bpm) + " bpm, gap " + std::to_string(c.gap_msec));
        const midi_result r = run_midi(c.bpm, c.gap_msec, c.token);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "[" + c.token + "]\n");
        EXPECT_TRUE(same_samples(r.samples, expected_samples(c.sent)));
    }
}

// Sample counts worked out by hand for triplets whose length in samples depends on the
// order of 1000 × q × 60 / bpm: 60000 / bpm × q or 1000 × q × (60 / bpm) land one sample
// short in some of these.
TEST(MidiTokens, TripletLengthsInSamples)
{
    const struct {
        double bpm;
        const char* token;
        std::size_t tone_samples;
        std::size_t silence_samples;
    } cases[] = {
        {120, "C4e3", 5144, 2205}, {180, "C4e3", 2695, 2205}, {180, "C4s3", 245, 2205},
        {180, "C4q3", 7595, 2205}, {150, "C4e3", 3675, 2205}, {100, "C4e3", 6615, 2205},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + " at " + std::to_string(c.bpm) + " bpm");
        const midi_result r = run_midi(c.bpm, 50, c.token);
        ASSERT_EQ(r.samples.size(), c.tone_samples + c.silence_samples);
        EXPECT_NE(r.samples[c.tone_samples - 1], 0);
        for (std::size_t i = c.tone_samples; i < r.samples.size(); ++i) ASSERT_EQ(r.samples[i], 0) << i;
    }
}

TEST(MidiTokens, NoteFrequencies)
{
    EXPECT_EQ(midi_note_frequency(69), 440.0);
    EXPECT_NEAR(midi_note_frequency(60), 261.6256, 5e-5);
    EXPECT_NEAR(midi_note_frequency(16), 20.6017, 5e-5);
    EXPECT_NEAR(midi_note_frequency(127), 12543.854, 5e-4);
    for (int n = 16; n <= 127; ++n) EXPECT_EQ(midi_note_frequency(n), note_hz(n)) << n;
}

// ---- Strings ------------------------------------------------------------------------------

TEST(MidiStrings, TheWorkingGapDropsToZeroForTheRestOfTheString)
{
    const double f = note_hz(60);
    const struct {
        double bpm;
        double gap_msec;
        const char* midi_string;
        std::vector<segment> sent;
    } cases[] = {
        // At 500 bpm a quarter is 120 ms and a thirty-second 15 ms, shorter than the gap.
        {500, 50, "C4t C4q", {{f, 65}, {0, 0}, {f, 120}, {0, 0}}},
        {500, 50, "C4q C4t C4q", {{f, 70}, {0, 50}, {f, 65}, {0, 0}, {f, 120}, {0, 0}}},
        {500, 50, "C4t R rt C4", {{f, 65}, {0, 0}, {0, 120}, {0, 15}, {f, 120}, {0, 0}}},
        {500, 50, "Rt C4q", {{0, 65}, {f, 120}, {0, 0}}},
        {120, 300, "C4 C4q", {{f, 500}, {0, 0}, {f, 500}, {0, 0}}},
        // A gap that stays below every length stays for the whole string.
        {120, 50, "C4q R C4e", {{f, 450}, {0, 50}, {0, 450}, {f, 200}, {0, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.midi_string);
        const midi_result r = run_midi(c.bpm, c.gap_msec, c.midi_string);
        EXPECT_EQ(r.status, SE_NO_ERROR);
        EXPECT_TRUE(same_samples(r.samples, expected_samples(c.sent)));
    }
}

TEST(MidiStrings, EachCallStartsAgainFromTheGivenGap)
{
    const double f = note_hz(60);
    const midi_result r = run_midi(500, 50, std::vector<std::string> {"C4t C4q", "C4q"});
    EXPECT_EQ(r.status, SE_NO_ERROR);
    EXPECT_EQ(r.out, "[C4t]\n[C4q]\n[C4q]\n");
    EXPECT_TRUE(same_samples(r.samples, expected_samples({{f, 65}, {f, 120}, {f, 70}, {0, 50}})));
}

TEST(MidiStrings, DelimitersSeparateTokensAndNeverMakeEmptyOnes)
{
    const double f = note_hz(60);
    const struct {
        const char* midi_string;
        const char* out;
        std::vector<segment> sent;
    } cases[] = {
        {"", "", {}},
        {" \t\r\n \n\n\t", "", {}},
        {"C4q", "[C4q]\n", {{f, 450}, {0, 50}}},
        {"\t\r\n C4t\t\tR\r\nrq  \n", "[C4t]\n[R]\n[rq]\n", {{f, 12.5}, {0, 50}, {0, 450}, {0, 500}}},
        {"C4t\rC4t\nC4t", "[C4t]\n[C4t]\n[C4t]\n", {{f, 12.5}, {0, 50}, {f, 12.5}, {0, 50}, {f, 12.5}, {0, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.midi_string)));
        const midi_result r = run_midi(120, 50, c.midi_string);
        EXPECT_EQ(r.status, SE_NO_ERROR);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(same_samples(r.samples, expected_samples(c.sent)));
    }
}

TEST(MidiStrings, TheFirstFailingTokenIsTheLastOneEchoedAndNothingAfterItIsSent)
{
    const double c5 = note_hz(72);
    const struct {
        const char* midi_string;
        sound_error status;
        const char* out;
        std::vector<segment> sent;
    } cases[] = {
        {"C5q X C5q", SE_INVALID_NOTE, "[C5q]\n[X]\n", {{c5, 450}, {0, 50}}},
        {"C5q C10q C5q", SE_INVALID_NOTE, "[C5q]\n[C10q]\n", {{c5, 450}, {0, 50}}},
        {"R 200 C5q", SE_INVALID_MIDI, "[R]\n[200]\n", {{0, 450}}},
        {"X C5q", SE_INVALID_NOTE, "[X]\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.midi_string);
        const midi_result r = run_midi(120, 50, c.midi_string);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(same_samples(r.samples, expected_samples(c.sent)));
    }
}

TEST(MidiStrings, TheStringItselfIsLeftUnchanged)
{
    const std::string original = " C4t\tR\nrt ";
    std::string midi_string = original;
    const midi_result r = run_midi(120, 50, std::vector<std::string> {midi_string, midi_string});
    EXPECT_EQ(r.status, SE_NO_ERROR);
    EXPECT_EQ(r.out, "[C4t]\n[R]\n[rt]\n[C4t]\n[R]\n[rt]\n");
    EXPECT_EQ(midi_string, original);
}

TEST(MidiStrings, ASinkFailureEndsTheString)
{
    // A stream open only for reading refuses every sample.
    const std::string path = temp_dir() + "/read-only.wav";
    write_file(path, "");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(begin_wave_file(file), SE_FILE_WRITE_ERROR);
    testing::internal::CaptureStdout();
    const sound_error status = play_midi(120, 50, "C4q D4q");
    const std::string out = testing::internal::GetCapturedStdout();
    (void)finish_wave_file();  // closes it
    EXPECT_EQ(status, SE_FILE_WRITE_ERROR);
    EXPECT_EQ(out, "[C4q]\n");
}

// ---- The tool: "-b" and "-m" ---------------------------------------------------------------

struct tool_case {
    std::vector<std::string> args;  // after "-o <file>"
    std::string out;
    int exit_status;
    std::vector<segment> sent;
};

void run_with_wave_file(const std::vector<tool_case>& cases)
{
    for (const tool_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const capture_result r = capture_file(c.args);
        EXPECT_EQ(r.tool.out, c.out);
        EXPECT_EQ(r.tool.err, "");
        EXPECT_EQ(r.tool.exit_status, c.exit_status);
        EXPECT_EQ(read_file(r.path).size(), wav_file_size(total_samples(c.sent)));
        EXPECT_TRUE(same_samples(r.samples, expected_samples(c.sent)));
    }
}

TEST(MidiOptions, TempoOption)
{
    const double f = note_hz(60);
    // clang-format off
    run_with_wave_file({
        {{"-b", "20", "-m", "C4t"}, "[C4t]\n", 0, {{f, 325}, {0, 50}}},
        {{"-b", "500", "-m", "C4t"}, "[C4t]\n", 0, {{f, 65}, {0, 0}}},
        {{"-b", "180", "-m", "C4e3"}, "[C4e3]\n", 0, {{f, item_ms(triplet(0.5), 180) - 50}, {0, 50}}},
        {{"-b", "500", "-m", "C4t", "-b", "20", "-m", "C4t"}, "[C4t]\n[C4t]\n", 0,
         {{f, 65}, {0, 0}, {f, 325}, {0, 50}}},
        {{"-b", "19.9", "-m", "C4t"}, "Error: SE_INVALID_BPM\n", 1, {}},
        {{"-b", "501", "-m", "C4t"}, "Error: SE_INVALID_BPM\n", 1, {}},
        {{"-b", "abc", "-m", "C4t"}, "Error: SE_INVALID_BPM\n", 1, {}},
        {{"-b", "-120", "-m", "C4t"}, "Error: SE_INVALID_BPM\n", 1, {}},
        {{"-m", "C4t", "-b", "0"}, "[C4t]\nError: SE_INVALID_BPM\n", 1, {{f, 12.5}, {0, 50}}},
        {{"-b"}, "Error: SE_INVALID_OPTION\n", 1, {}},
    });
    // clang-format on
}

TEST(MidiOptions, StringForm)
{
    const double f = note_hz(60), c5 = note_hz(72);
    const std::string input = temp_dir() + "/lines.txt";
    write_file(input, "D4q\n");
    // clang-format off
    run_with_wave_file({
        // No final tone after a string, even an empty one.
        {{"-m", ""}, "", 0, {}},
        {{"-m", " \t\r\n "}, "", 0, {}},
        {{"-m", "\tC4t\r\nR "}, "[C4t]\n[R]\n", 0, {{f, 12.5}, {0, 50}, {0, 450}}},
        {{"-m", "C5q X C5q"}, "[C5q]\n[X]\nError: SE_INVALID_NOTE\n", 1, {{c5, 450}, {0, 50}}},
        // The working gap is the string's own: the next "-m" starts from "-g" again.
        {{"-b", "500", "-m", "C4t C4q", "-m", "C4q"}, "[C4t]\n[C4q]\n[C4q]\n", 0,
         {{f, 65}, {0, 0}, {f, 120}, {0, 0}, {f, 70}, {0, 50}}},
        {{"-g", "300", "-m", "C4"}, "[C4]\n", 0, {{f, 500}, {0, 0}}},
        // What follows "-m" is the string, whatever it looks like.
        {{"-m", "-p"}, "[-p]\nError: SE_INVALID_NOTE\n", 1, {}},
        {{"-m", "-b", "500"}, "[-b]\nError: SE_INVALID_NOTE\n", 1, {}},
        {{"-i", input, "-m", "C4t"}, "[C4t]\n", 0, {{f, 12.5}, {0, 50}}},
        // "-m" as the last argument with no input open is no option.
        {{"-m"}, "Error: SE_INVALID_OPTION\n", 1, {}},
        // An option after a failing string is never examined.
        {{"-m", "X", "--help"}, "[X]\nError: SE_INVALID_NOTE\n", 1, {}},
    });
    // clang-format on
}

TEST(MidiOptions, AMelodyIntoAWaveFile)
{
    // 180 bpm: a quarter note is 333.333 ms.
    // clang-format off
    run_with_wave_file({
        {{"-b", "180", "-m", "C5q E5e. R G5s3 60h"},
         "[C5q]\n[E5e.]\n[R]\n[G5s3]\n[60h]\n",
         0,
         {
             {note_hz(72), item_ms(1, 180) - 50}, {0, 50},
             {note_hz(76), item_ms(dotted(0.5), 180) - 50}, {0, 50},
             {0, 60000 / 180.0 - 50},
             {note_hz(79), item_ms(triplet(0.25), 180) - 50}, {0, 50},
             {note_hz(60), item_ms(2, 180) - 50}, {0, 50},
         }},
    });
    // clang-format on
}

TEST(MidiOptions, AStringIsPlayedToTheDeviceInFull)
{
    const double f = note_hz(60);
    const capture_result c = capture_device({"-b", "500", "-m", "C4t C4q"});
    EXPECT_EQ(c.tool.out, "[C4t]\n[C4q]\n");
    EXPECT_EQ(c.tool.exit_status, 0);
    EXPECT_TRUE(played_exactly(c.samples, expected_samples({{f, 65}, {f, 120}})));
}

}  // namespace
