// The Morse code sender: what every text sends at every speed setting, the character
// table, the speed options and their limits, the FCC count and its report.
//
// How these tests see what was sent. The sink is the only output of play_code, and with
// a file open it appends the samples of every tone and silence to the file. So each test
// sends into a file (the tool's "-o", or a tmpfile() handed to play_code in-process) and
// compares the samples with those of a segment list built here from the timing model:
// a dit is tone c then silence c, a dah tone 3c then silence c, a letter gap is silence
// 3s - c, a word gap silence 4s + x. The comparison is sample for sample:
// - every tone starts at phase 0 with its own fades, so a tone that is missing, extra,
//   split in two, merged with a neighbour or of another length changes the samples;
// - silences are zeros, so between two tones the comparison pins their total length;
//   where lengths are fractional (25 wpm, Farnsworth timing, most speeds of the
//   standard-word test) every silence is truncated to whole samples on its own, so a
//   silence merged with or split from its neighbour changes the count of zeros too.
// The number of sink calls a case names is the length of its segment list (no segment
// of a Morse sending is 0 ms long), and its total length is the sum of the list's
// milliseconds; the list must also match the samples. No test needs a device: the tool
// runs with a .wav file, where flush-and-wait returns at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "patterns.h"
#include "sound.h"
#include "support.h"

namespace {

// ---- The timing model -------------------------------------------------------------------

// One sending's units: c one dit at the character speed, s the unit of the spaces between
// characters and words, x the extra silence of every word gap, and the tone frequency.
struct morse_units {
    double c;
    double s;
    double x;
    double hz;
};

// The units for a dit of dit_msec at the word speed, a Farnsworth ratio and the standard
// word (K = 31 dits of marks for PARIS, 41 for CODEX).
morse_units units_for(double dit_msec, double farnsworth_ratio, bool paris, double x = 0, double hz = 750)
{
    const double k = paris ? 31 : 41;
    const double c = dit_msec * farnsworth_ratio;
    return {c, dit_msec + (k * (dit_msec - c)) / 19, x, hz};
}

using segments = std::vector<segment>;

segments join(std::initializer_list<segments> parts)
{
    segments all;
    for (const segments& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

segments tone(double hz, double msec)
{
    return {{hz, msec}};
}

segments silence(double msec)
{
    return {{0, msec}};
}

// The marks of a code, each with its silence of c, and no letter gap.
segments marks(const morse_units& u, std::string_view code)
{
    segments sent;
    for (const char mark : code) {
        sent.push_back({u.hz, mark == '-' ? 3 * u.c : u.c});
        sent.push_back({0, u.c});
    }
    return sent;
}

segments letter_gap(const morse_units& u)
{
    return silence(3 * u.s - u.c);
}

segments word_gap(const morse_units& u)
{
    return silence(4 * u.s + u.x);
}

// A character with a code: its marks and its letter gap.
segments sign(const morse_units& u, std::string_view code)
{
    return join({marks(u, code), letter_gap(u)});
}

// The characters of a word, each with its letter gap.
segments word(const morse_units& u, std::initializer_list<std::string_view> codes)
{
    segments sent;
    for (const std::string_view code : codes) {
        const segments one = sign(u, code);
        sent.insert(sent.end(), one.begin(), one.end());
    }
    return sent;
}

const std::initializer_list<std::string_view> paris_codes = {".--.", ".-", ".-.", "..", "..."};
const std::initializer_list<std::string_view> codex_codes = {"-.-.", "---", "-..", ".", "-..-"};

double total_msec(const segments& sent)
{
    double total = 0;
    for (const segment& s : sent) total += s.msec;
    return total;
}

// Whether the samples written are exactly those of the segment list; names the first
// segment that differs otherwise.
testing::AssertionResult sends(const std::vector<std::int16_t>& written, const segments& model)
{
    const std::vector<std::int16_t> expected = expected_samples(model);
    testing::AssertionResult same = same_samples(written, expected);
    if (same) return same;
    const auto at = std::size_t(std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
                                written.begin());
    std::size_t index = 0;
    std::uint64_t start = 0;
    while (index < model.size() && start + segment_samples(model[index].msec).total_samples <= at) {
        start += segment_samples(model[index].msec).total_samples;
        ++index;
    }
    same << "; " << written.size() << " samples written, " << expected.size() << " expected";
    if (index < model.size()) {
        same << "; sample " << at << " is in segment " << index << " of " << model.size() << " (" << model[index].freq
             << " Hz, " << model[index].msec << " ms, from sample " << start << ")";
    }
    return same;
}

// ---- Sending ----------------------------------------------------------------------------

struct code_sent {
    sound_error status;
    std::vector<std::int16_t> samples;
};

// play_code in-process, into a temporary file that holds nothing but the samples.
code_sent send_code(const char* text, double dit_msec, bool paris, double farnsworth_ratio, double extra_word_gap_msec,
                    std::int32_t* fcc_count = nullptr, double freq = -1)
{
    std::FILE* file = begun_wave_file();
    if (file == nullptr) return {SE_OUTPUT_FILE_OPEN_ERROR, {}};
    const sound_error status = play_code(freq, {dit_msec, paris, farnsworth_ratio, extra_word_gap_msec}, fcc_count,
                                         text);
    return {status, finished_samples(file)};
}

// The tool with a .wav file open, then the settings, then "-c" and the text.
capture_result send_with_tool(std::vector<std::string> settings, const std::string& text)
{
    settings.insert(settings.end(), {"-c", text});
    return capture_file(settings);
}

// ---- Texts and settings -----------------------------------------------------------------

struct sending_case {
    std::vector<std::string> settings;
    std::string text;
    segments sent;
    double total_msec;
    std::size_t sink_calls;
};

TEST(MorseSending, TextsAndSettingsSendTheirSegments)
{
    const morse_units d = units_for(60, 1, true);  // the defaults: 20 wpm PARIS
    const morse_units at600 = units_for(60, 1, true, 0, 600);
    const morse_units w5 = units_for(240, 1, true);
    const morse_units w30 = units_for(40, 1, true);
    const morse_units w60 = units_for(20, 1, true);
    const morse_units x60 = units_for(60, 20.0 / 60, true);  // -x 60 at 20 wpm
    const morse_units farnsworth = units_for(120, 10.0 / 20, true);
    const morse_units codex = units_for(50, 1, false);
    const morse_units codex_farnsworth = units_for(100, 10.0 / 20, false);
    const morse_units wss10 = units_for(60, 1, true, 3420);         // 57 dits × 60 ms × (20 / 10 − 1)
    const morse_units codex_wss10 = units_for(50, 1, false, 3350);  // 67 dits × 50 ms × 1
    // -w 10 -x 20: marks of 60 ms, spaces on a unit of 120 + 31 × 60 / 19 ms.
    EXPECT_EQ(farnsworth.c, 60);
    EXPECT_NEAR(farnsworth.s, 217.8947368, 1e-6);
    EXPECT_NEAR(3 * farnsworth.s - farnsworth.c, 593.6842105, 1e-6);
    EXPECT_NEAR(4 * farnsworth.s, 871.5789474, 1e-6);
    EXPECT_NEAR(codex_farnsworth.s, 207.8947368, 1e-6);

    const segments paris = word(d, paris_codes);
    const segments a_b = join({sign(d, ".-"), word_gap(d), sign(d, "-...")});
    const segments accented_e = sign(d, "..-..");
    // clang-format off
    const sending_case cases[] = {
        // At the defaults, d = c = s = 60 ms. Rows with the same list send the same samples:
        // "paris " and "PARIS ", "A B" and "A  B", "<SK>" and "*", "É" and "é".
        {{}, "PARIS", paris, 2760, 33},
        {{}, "PARIS ", join({paris, word_gap(d)}), 3000, 34},
        {{}, " PARIS", join({word_gap(d), paris}), 3000, 34},
        {{}, "paris ", join({paris, word_gap(d)}), 3000, 34},
        {{}, "A B", a_b, 1440, 15},
        {{}, "A  B", a_b, 1440, 15},
        {{}, "A\r\n\tB", a_b, 1440, 15},
        {{}, "   ", word_gap(d), 240, 1},
        {{}, "", {}, 0, 0},
        {{}, "-T", join({sign(d, "-....-"), sign(d, "-")}), 1440, 16},
        // "<" and ">": no letter gaps between, so "<SK>" sounds like "*"; separators
        // inside still send their word gap; a "<" never closed lasts to the end.
        {{}, "<SK>", join({marks(d, "..."), marks(d, "-.-"), letter_gap(d)}), 1080, 13},
        {{}, "*", sign(d, "...-.-"), 1080, 13},
        {{}, "<A B>", join({marks(d, ".-"), word_gap(d), marks(d, "-..."), letter_gap(d)}), 1320, 14},
        {{}, "<EE", join({marks(d, "."), marks(d, ".")}), 240, 4},
        // Backslashes: one tone for a run, no silence, right before what follows.
        {{}, "\\\\\\", tone(750, 180), 180, 1},
        {{}, "\\E", join({tone(750, 60), sign(d, ".")}), 300, 4},
        {{}, "~", join({silence(1000), letter_gap(d)}), 1120, 2},
        {{}, "`", silence(60), 60, 1},
        // The accented E in UTF-8; the byte C3 always takes the byte after it.
        {{}, "\xC3\x89", accented_e, 840, 11},
        {{}, "\xC3\xA9", accented_e, 840, 11},
        {{}, "\xC9", word_gap(d), 240, 1},
        {{}, "\xC3", word_gap(d), 240, 1},
        {{}, "\xC3" "E", word_gap(d), 240, 1},
        {{}, "E\xC3\xC3\x89", join({sign(d, "."), word_gap(d)}), 480, 4},
        // Word speed, character speed, tone frequency.
        {{"-w", "5"}, "E", sign(w5, "."), 960, 3},
        {{"-w", "60"}, "E", sign(w60, "."), 80, 3},
        {{"-w", "30"}, "E ", join({sign(w30, "."), word_gap(w30)}), 320, 4},
        {{"-f", "600"}, "E", sign(at600, "."), 240, 3},
        {{"-x", "20"}, "PARIS ", join({paris, word_gap(d)}), 3000, 34},
        {{"-x", "60"}, "E", sign(x60, "."), 200 + 31 * 40 * 3 / 19.0, 3},
        // Farnsworth timing keeps the standard word at 50 (PARIS) or 60 (CODEX) dits.
        {{"-w", "10", "-x", "20"}, "PARIS ", join({word(farnsworth, paris_codes), word_gap(farnsworth)}), 6000, 34},
        {{"-x", "20", "-w", "10"}, "PARIS ", join({word(farnsworth, paris_codes), word_gap(farnsworth)}), 6000, 34},
        {{"--paris-wpm", "10", "--farnsworth", "20"}, "PARIS ",
         join({word(farnsworth, paris_codes), word_gap(farnsworth)}), 6000, 34},
        // The pause lasts one second at any speed; the backtick and the backslash last c.
        {{"-w", "10"}, "~", join({silence(1000), letter_gap(units_for(120, 1, true))}), 1240, 2},
        {{"-w", "10", "-x", "20"}, "`", silence(60), 60, 1},
        {{"-w", "10", "-x", "20"}, "\\\\", tone(750, 120), 120, 1},
        {{"--codex-wpm", "20"}, "CODEX ", join({word(codex, codex_codes), word_gap(codex)}), 3000, 36},
        {{"--codex-wpm", "10", "-x", "20"}, "CODEX ",
         join({word(codex_farnsworth, codex_codes), word_gap(codex_farnsworth)}), 6000, 36},
        // Extra word spacing, given before or after the word speed.
        {{"--wss", "10", "-w", "20"}, "PARIS ", join({word(wss10, paris_codes), word_gap(wss10)}), 6420, 34},
        {{"-w", "20", "--wss", "10"}, "PARIS ", join({word(wss10, paris_codes), word_gap(wss10)}), 6420, 34},
        {{"-w", "20", "--wss", "10"}, "A B",
         join({sign(wss10, ".-"), word_gap(wss10), sign(wss10, "-...")}), 4860, 15},
        {{"-w", "20", "--wss", "30"}, "PARIS ", join({paris, word_gap(d)}), 3000, 34},
        {{"--wss", "60"}, "PARIS ", join({paris, word_gap(d)}), 3000, 34},
        {{"--codex-wpm", "20", "--wss", "10"}, "CODEX ",
         join({word(codex_wss10, codex_codes), word_gap(codex_wss10)}), 6350, 36},
    };
    // clang-format on
    for (const sending_case& c : cases) {
        std::string settings;
        for (const std::string& s : c.settings) settings += s + " ";
        SCOPED_TRACE(settings + "-c \"" + c.text + "\"");
        EXPECT_NEAR(total_msec(c.sent), c.total_msec, 1e-6);
        EXPECT_EQ(c.sent.size(), c.sink_calls);
        const capture_result sent = send_with_tool(c.settings, c.text);
        EXPECT_EQ(sent.tool.out, "");
        EXPECT_EQ(sent.tool.err, "");
        EXPECT_EQ(sent.tool.exit_status, 0);
        EXPECT_TRUE(sends(sent.samples, c.sent));
    }
}

TEST(MorseSending, CqDeGoesIntoTheWaveFileSegmentBySegment)
{
    const capture_result sent = send_with_tool({"-w", "25"}, "CQ DE");
    EXPECT_EQ(sent.tool.out, "");
    EXPECT_EQ(sent.tool.exit_status, 0);

    // 25 wpm: a dit of 48 ms, a dah of 144; 48 ms between marks, 144 between characters
    // (the mark's 48 and a letter gap of 96), 336 between words (and a word gap of 192).
    const segments cq_de = {
        {750, 144}, {0, 48}, {750, 48},  {0, 48}, {750, 144}, {0, 48}, {750, 48},  {0, 48}, {0, 96},  // C
        {750, 144}, {0, 48}, {750, 144}, {0, 48}, {750, 48},  {0, 48}, {750, 144}, {0, 48}, {0, 96},  // Q
        {0, 192},                                                                                     // space
        {750, 144}, {0, 48}, {750, 48},  {0, 48}, {750, 48},  {0, 48}, {0, 96},                       // D
        {750, 48},  {0, 48}, {0, 96},                                                                 // E
    };
    const std::vector<std::int16_t>& samples = sent.samples;
    EXPECT_TRUE(sends(samples, cq_de));
    // Every segment is truncated on its own: 2116.8 samples of 48 ms give 2116.
    EXPECT_EQ(samples.size(), 18u * 2116 + 6 * 6350 + 4 * 4233 + 8467);

    const std::string bytes = read_file(sent.path);
    ASSERT_EQ(bytes.size(), wav_file_size(samples.size()));
    std::array<unsigned char, wave_header_size> header_bytes {};
    std::copy_n(bytes.begin(), wave_header_size, header_bytes.begin());
    const wave_header header = decode_wave_header(header_bytes);
    EXPECT_EQ(header.data_size, bytes_per_sample * samples.size());
    EXPECT_EQ(header.riff_size, bytes.size() - 8);
}

// ---- The character table ----------------------------------------------------------------

TEST(MorseSending, EveryCharacterSendsItsCode)
{
    // Letters and digits of Recommendation ITU-R M.1677-1, its punctuation, and the signs
    // of this tool. At 25 wpm, where every silence has a fractional number of samples.
    const struct {
        const char* text;
        const char* code;
        // clang-format off
    } characters[] = {
        {"A", ".-"},     {"B", "-..."},   {"C", "-.-."},   {"D", "-.."},    {"E", "."},
        {"F", "..-."},   {"G", "--."},    {"H", "...."},   {"I", ".."},     {"J", ".---"},
        {"K", "-.-"},    {"L", ".-.."},   {"M", "--"},     {"N", "-."},     {"O", "---"},
        {"P", ".--."},   {"Q", "--.-"},   {"R", ".-."},    {"S", "..."},    {"T", "-"},
        {"U", "..-"},    {"V", "...-"},   {"W", ".--"},    {"X", "-..-"},   {"Y", "-.--"},
        {"Z", "--.."},
        {"1", ".----"},  {"2", "..---"},  {"3", "...--"},  {"4", "....-"},  {"5", "....."},
        {"6", "-...."},  {"7", "--..."},  {"8", "---.."},  {"9", "----."},  {"0", "-----"},
        {".", ".-.-.-"}, {",", "--..--"}, {"?", "..--.."}, {"/", "-..-."},  {"+", ".-.-."},
        {"=", "-...-"},  {":", "---..."}, {"'", ".----."}, {"-", "-....-"}, {"(", "-.--."},
        {")", "-.--.-"}, {"\"", ".-..-."}, {"@", ".--.-."},
        {"$", "...-..-"}, {";", "-.-.-."}, {"_", "..--.-"}, {"!", "-.-.--"}, {"&", ".-..."},
        {"*", "...-.-"}, {"^", "...-."},  {"#", "-.-.-"},  {"|", ".-.-"},   {"%", "-.--."},
        {"\xC3\x89", "..-.."}, {"\xC3\xA9", "..-.."},
    };
    // clang-format on
    const double dit = 60000 / (50 * 25.0);
    const morse_units u = units_for(dit, 1, true);
    for (const auto& c : characters) {
        SCOPED_TRACE(c.text);
        const code_sent sent = send_code(c.text, dit, true, 1, 0);
        EXPECT_EQ(sent.status, SE_NO_ERROR);
        EXPECT_TRUE(sends(sent.samples, sign(u, c.code)));
        if (c.text[0] >= 'A' && c.text[0] <= 'Z') {
            const char lower[] = {char(c.text[0] - 'A' + 'a'), '\0'};
            EXPECT_TRUE(sends(send_code(lower, dit, true, 1, 0).samples, sign(u, c.code))) << "lower case";
        }
    }

    // A C3 at the end of the text is a separator and does not take the terminator.
    const char c3_at_end[] = {'\xC3', '\0', 'E', '\0'};
    EXPECT_TRUE(sends(send_code(c3_at_end, dit, true, 1, 0).samples, word_gap(u)));

    // Every other byte is a separator: one word gap, nothing counted.
    // clang-format off
    const char* const separators[] = {" ", "\t", "\n", "\r", "\x01", "\x1F", "[", "]", "{", "}",
                                      "\x7F", "\x80", "\xA9", "\xC9", "\xFF"};
    // clang-format on
    for (const char* text : separators) {
        SCOPED_TRACE(testing::Message() << "byte " << unsigned(static_cast<unsigned char>(text[0])));
        std::int32_t count = 0;
        EXPECT_TRUE(sends(send_code(text, dit, true, 1, 0, &count).samples, word_gap(u)));
        EXPECT_EQ(count, 0);
    }
}

// ---- Speed options ----------------------------------------------------------------------

TEST(MorseSending, SpeedsOutsideFiveToSixtyAndASlowerCharacterSpeedAreRefused)
{
    // clang-format off
    const std::vector<std::string> refused[] = {
        {"-w", "4.9"},         {"-w", "61"},         {"-w", "abc"},          {"--paris-wpm", "60.01"},
        {"--codex-wpm", "4.9"}, {"--codex-wpm", "61"}, {"-x", "70"},           {"--farnsworth", "4.9"},
        {"--wss", "3"},        {"--wss", "61"},
        // A character speed below the word speed: refused when the text is to be sent.
        {"-w", "20", "-x", "10"}, {"-x", "19.9"},  {"--codex-wpm", "30", "-x", "25"},
    };
    // clang-format on
    for (const auto& settings : refused) {
        SCOPED_TRACE(settings[0] + " " + settings[1]);
        const capture_result sent = send_with_tool(settings, "abc");
        EXPECT_EQ(sent.tool.out, "Error: SE_INVALID_WPM\n");
        EXPECT_EQ(sent.tool.exit_status, 1);
        EXPECT_TRUE(sent.samples.empty()) << sent.samples.size() << " samples sent";
    }
}

// ---- The standard words -----------------------------------------------------------------

struct standard_word_case {
    bool paris;
    double wpm;
    double char_speed;  // -1: no Farnsworth timing
};

std::vector<standard_word_case> standard_word_cases()
{
    std::vector<standard_word_case> cases;
    for (const bool paris : {true, false}) {
        for (double wpm = 5; wpm <= 60; wpm += 5) {
            cases.push_back({paris, wpm, -1});
            for (double char_speed = wpm; char_speed <= 60; char_speed += 5) cases.push_back({paris, wpm, char_speed});
        }
    }
    return cases;
}

// The standard word followed by a separator lasts one word at the word speed, 50 dits
// (PARIS) or 60 (CODEX), at any character speed.
TEST(MorseSending, TheStandardWordLastsOneWordAtEverySpeed)
{
    for (const standard_word_case& c : standard_word_cases()) {
        SCOPED_TRACE(testing::Message() << (c.paris ? "PARIS" : "CODEX") << " at " << c.wpm << " wpm, characters at "
                                        << c.char_speed);
        const double dits = c.paris ? 50 : 60;
        const double dit_msec = 60000 / (dits * c.wpm);
        morse_speed speed {c.wpm, c.paris, std::nullopt, c.wpm};
        if (c.char_speed != -1) speed.char_speed = c.char_speed;
        const morse_timing timing = morse_timing_for(speed);
        EXPECT_EQ(timing.dit_msec, dit_msec);
        EXPECT_EQ(timing.paris, c.paris);
        EXPECT_EQ(timing.farnsworth_ratio, c.char_speed == -1 ? 1 : c.wpm / c.char_speed);
        EXPECT_EQ(timing.extra_word_gap_msec, 0);

        const code_sent sent = send_code(c.paris ? "PARIS " : "CODEX ", dit_msec, c.paris, timing.farnsworth_ratio, 0);
        EXPECT_EQ(sent.status, SE_NO_ERROR);
        const morse_units u = units_for(dit_msec, timing.farnsworth_ratio, c.paris);
        const segments model = join({word(u, c.paris ? paris_codes : codex_codes), word_gap(u)});
        EXPECT_NEAR(total_msec(model), dits * dit_msec, 1e-9 * dits * dit_msec);
        EXPECT_TRUE(sends(sent.samples, model));
        EXPECT_EQ(sent.samples.size(), total_samples(model));
        // Each segment loses less than one sample to truncation.
        const double exact_samples = dits * dit_msec * samples_per_ms;
        EXPECT_LE(double(sent.samples.size()), exact_samples + 1e-6);
        EXPECT_GT(double(sent.samples.size()), exact_samples - double(model.size()));
    }
}

// ---- Failures of the sink ---------------------------------------------------------------

TEST(MorseSending, TheFirstSegmentTheSinkRefusesEndsTheSending)
{
    const std::string path = temp_dir() + "/read-only";
    write_file(path, "");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(begin_wave_file(file), SE_FILE_WRITE_ERROR);
    std::int32_t count = 0;
    EXPECT_EQ(play_code(-1, {60, true, 1, 0}, &count, "HELLO\\"), SE_FILE_WRITE_ERROR);
    (void)finish_wave_file();  // closes it
    EXPECT_EQ(count, 1) << "characters after the failing H were still taken";
}

// ---- The FCC count and report -----------------------------------------------------------

TEST(FccCount, LettersCountOneOtherSignsTwoControlsAndSeparatorsNothing)
{
    const struct {
        const char* text;
        std::int32_t count;
        // clang-format off
    } cases[] = {
        {"HELLO, WORLD 42", 16},
        {"paris", 5},
        {"<SK>", 6},
        {"*", 2},
        {"~", 0},
        {"`", 0},
        {"\\\\\\", 0},
        {"\xC3\x89", 2},
        {"\xC3\xA9", 2},
        {"\xC9", 0},
        {"\xC3" "A", 0},
        {"", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t count = 0;
        EXPECT_EQ(send_code(c.text, 60, true, 1, 0, &count).status, SE_NO_ERROR);
        EXPECT_EQ(count, c.count);
    }
    std::int32_t running = 100;
    send_code("AB", 60, true, 1, 0, &running);
    EXPECT_EQ(running, 102) << "the count is added to, not restarted";
}

TEST(FccReport, ThreeLinesOnStandardError)
{
    testing::internal::CaptureStderr();
    fcc_report(45, 16);
    fcc_report(30, 25);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Elapsed 45.0 seconds\nFCC char count 16\nFCC wpm 4.3\n"
              "Elapsed 30.0 seconds\nFCC char count 25\nFCC wpm 10.0\n");
}

// The reports written by a run, one per match: the count of each, in order.
std::vector<int> reported_counts(const std::string& err)
{
    static const std::regex report(R"(Elapsed -?\d+\.\d seconds\nFCC char count (-?\d+)\nFCC wpm [^\n]*\n)");
    std::vector<int> counts;
    std::string rest = err;
    std::smatch match;
    while (std::regex_search(rest, match, report) && match.position(0) == 0) {
        counts.push_back(std::stoi(match[1]));
        rest = match.suffix();
    }
    if (!rest.empty()) counts.push_back(-1);  // something else was written
    return counts;
}

TEST(FccReport, EachStringSendingAfterFccWritesOneReport)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::vector<int> counts;
    } cases[] = {
        {{"--fcc", "-c", "A", "-c", "B"}, "", {1, 1}},
        {{"--fcc", "-c", "HELLO, WORLD 42"}, "", {16}},
        {{"-c", "A", "--fcc"}, "", {}},
        {{"-c", "A", "--fcc", "-c", "<SK>"}, "", {6}},
        // Refused before sending: the report is still written, with nothing counted.
        {{"--fcc", "-w", "20", "-x", "10", "-c", "abc"}, "Error: SE_INVALID_WPM\n", {0}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const tool_result r = capture_file(c.args).tool;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(reported_counts(r.err), c.counts) << r.err;
    }
}

}  // namespace
