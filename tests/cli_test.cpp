// The command line as a user meets it: option values and their conversion, the messages and
// exit status of every kind of refusal, where a run stops, and what a command line plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"
#include "tweeq.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

const char* const invalid_frequency = "Error: SE_INVALID_FREQUENCY\n";
const char* const invalid_time = "Error: SE_INVALID_TIME\n";
const char* const invalid_gap = "Error: SE_INVALID_GAP\n";
const char* const invalid_repeats = "Error: SE_INVALID_REPEATS\n";
const char* const invalid_option = "Error: SE_INVALID_OPTION\n";

std::string shown(const std::vector<std::string>& args)
{
    std::string text = "tweeq";
    for (const std::string& a : args) text += " '" + a + "'";
    return text;
}

bool silent(const std::vector<std::int16_t>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

}  // namespace

// ---- Converting option values ----------------------------------------------------------

TEST(OptionValues, NumbersAreTheLongestDecimalPrefix)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"440", 440},
        {"  440", 440},
        {"\t\n\v\f\r 7", 7},
        {"+5", 5},
        {"-5", -5},
        {"19.9", 19.9},
        {"0.1", 0.1},
        {"2x", 2},
        {"5 6", 5},
        {"1,5", 1},
        {"abc", 0},
        {"", 0},
        {" ", 0},
        {"- 5", 0},
        {"+-5", 0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5},
        {".", 0},
        {"-.", 0},
        {"1e3", 1000},
        {"1E3", 1000},
        {"2.5e-1x", 0.25},
        {".5e1", 5},
        {"e5", 0},
        {"1e", 1},
        {"1e+", 1},
        {"1e-", 1},
        {"1ex", 1},
        {"inf", 0},
        {"-inf", 0},
        {"infinity", 0},
        {"nan", 0},
        {"NAN(1)", 0},
        {"0x10", 0},
        {"0x1F4", 0},
        {"0X1p4", 0},
        {"1e999", infinity},
        {"-1e999", -infinity},
        {"1e-999", 0},
        {"12345678901234567890", 12345678901234567890.0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(OptionValues, IntegersAreTheLongestDecimalPrefixSaturated)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"3", 3},
        {"  3", 3},
        {"+3", 3},
        {"-3", -3},
        {"2x", 2},
        {"3.9", 3},
        {"1e3", 1},
        {"abc", 0},
        {"", 0},
        {"- 3", 0},
        {"0x10", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967296", INT32_MAX},  // 2^32: no wrap to 0
        {"4294967297", INT32_MAX},
        {"99999999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-4294967296", INT32_MIN},
        {"-99999999999999999999999999", INT32_MIN},
        {"000000000000000000000000007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(read_integer(c.text), c.value) << '"' << c.text << '"';
}

// ---- Messages and exit status ------------------------------------------------------------

TEST(CommandLine, RefusalsAndTheirMessages)
{
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        // Frequency bounds are inclusive. ("-r 0" keeps the accepted runs silent.)
        {{"-f", "19.9"}, invalid_frequency},
        {{"-f", "20", "-r", "0"}, ""},
        {{"-f", "20000", "-r", "0"}, ""},
        {{"-f", "20000.01"}, invalid_frequency},
        {{"-f", "abc"}, invalid_frequency},
        {{"-t", "-1"}, invalid_time},
        {{"-t", "0", "-r", "0"}, ""},
        {{"-t", "abc", "-r", "0"}, ""},
        {{"-g", "-1"}, invalid_gap},
        {{"-g", "0", "-r", "0"}, ""},
        {{"-r", "-1"}, invalid_repeats},
        {{"-r", "-99999999999"}, invalid_repeats},
        {{"-r", "0"}, ""},
        // Values that are no decimal numbers read as 0; overflow fails the range test.
        {{"-f", "inf"}, invalid_frequency},
        {{"-f", "nan"}, invalid_frequency},
        {{"-f", "0x1F4"}, invalid_frequency},
        {{"-f", "1e999"}, invalid_frequency},
        {{"-f", "5e2", "-r", "0"}, ""},
        {{"-t", "1e999"}, invalid_time},
        {{"-t", "-1e999"}, invalid_time},
        {{"-g", "1e999"}, invalid_gap},
        {{"-g", "-1e999"}, invalid_gap},
        {{"-t", "inf", "-r", "0"}, ""},
        // A valued option as the last argument has no value and matches nothing.
        {{"-f"}, invalid_option},
        {{"-t"}, invalid_option},
        {{"-g"}, invalid_option},
        {{"-r"}, invalid_option},
        {{"-b"}, invalid_option},
        {{"-o"}, invalid_option},
        {{"--wav"}, invalid_option},
        {{"-i"}, invalid_option},
        {{"--play"}, invalid_option},
        {{"-w"}, invalid_option},
        {{"--paris-wpm"}, invalid_option},
        {{"--codex-wpm"}, invalid_option},
        {{"-x"}, invalid_option},
        {{"--farnsworth"}, invalid_option},
        {{"--wss"}, invalid_option},
        {{"-m"}, invalid_option},  // no text input open
        {{"-c"}, invalid_option},
        {{"-r", "0", "-f"}, invalid_option},
        // The value is taken whatever it looks like: "-p" is the length, 0.
        {{"-t", "-p", "-r", "0"}, ""},
        {{"-t", "-1", "-p"}, invalid_time},
        // Exact, whole, case-sensitive names only.
        {{"-z"}, invalid_option},
        {{"440"}, invalid_option},
        {{"-F"}, invalid_option},
        {{"-pe"}, invalid_option},
        {{""}, invalid_option},
        {{"-f440"}, invalid_option},
        {{"-f=440"}, invalid_option},
        {{"--f"}, invalid_option},
        {{"-p "}, invalid_option},
        // The first failure ends the run; nothing after it is looked at.
        {{"-f", "10", "-t", "-1"}, invalid_frequency},
        {{"-z", "-f", "10"}, invalid_option},
        {{"-r", "-1", "-z"}, invalid_repeats},
    };
    for (const auto& c : cases) {
        const tool_result r = run_tool(c.args);
        EXPECT_EQ(r.out, c.out) << shown(c.args);
        EXPECT_EQ(r.err, "") << shown(c.args);
        EXPECT_EQ(r.exit_status, *c.out == '\0' ? 0 : 1) << shown(c.args);
    }
}

TEST(CommandLine, AHelpTextEndsTheRunWithoutAnError)
{
    const std::string usage_text = run_tool({"--help"}).out;
    ASSERT_NE(usage_text, "");
    ASSERT_EQ(usage_text.find("Error:"), std::string::npos);

    // The help text stops the run: the tone of "-p" still waiting is dropped, and no final
    // tone follows.
    const capture_result dropped = capture_device({"-f", "440", "-p", "--help"});
    EXPECT_EQ(dropped.tool.out, usage_text);
    EXPECT_EQ(dropped.tool.exit_status, 0);
    EXPECT_TRUE(silent(dropped.samples));

    // Nothing after the help option is looked at.
    const tool_result first = run_tool({"--help", "-f", "5"});
    EXPECT_EQ(first.out, usage_text);
    EXPECT_EQ(first.exit_status, 0);

    // A failure before it means the help option is never reached.
    const tool_result after = run_tool({"-f", "5", "--help"});
    EXPECT_EQ(after.out, invalid_frequency);
    EXPECT_EQ(after.exit_status, 1);
}

// The help names the manual page's option "--man_page", as the tool has always written it: that
// spelling works as "--man-page" does.
TEST(CommandLine, TheManualPageOptionOfTheHelpWorks)
{
    ASSERT_NE(run_tool({"--help"}).out.find("  --man_page    Show source for man page\n"), std::string::npos);
    const tool_result named = run_tool({"--man-page"});
    const tool_result helped = run_tool({"--man_page"});
    EXPECT_EQ(helped.out, named.out);
    EXPECT_EQ(helped.out.rfind(".TH tweeq 1", 0), 0u);
    EXPECT_EQ(helped.err, "");
    EXPECT_EQ(helped.exit_status, 0);
}

// ---- What the settings make of the tones -------------------------------------------------

// Written into a .wav file, which takes no time to play.
TEST(CommandLine, SettingsShapeTheTonesWritten)
{
    const struct {
        std::vector<std::string> args;
        std::vector<segment> segments;
    } cases[] = {
        {{}, {{440, 200}, {0, 50}}},
        {{"-t", "abc"}, {{440, 0}, {0, 50}}},
        {{"-t", "-p"}, {{440, 0}, {0, 50}}},  // "-p" is the value: played once, at the end
        {{"-r", "2x"}, {{440, 200}, {0, 50}, {440, 200}, {0, 50}}},
        {{"-r", "1e3"}, {{440, 200}, {0, 50}}},
        {{"-t", " 1e2", "-g", "+.5e1x"}, {{440, 100}, {0, 5}}},
        {{"-f", "20", "-t", "100", "-g", "0"}, {{20, 100}, {0, 0}}},
        {{"-f", "20000", "-t", "100", "-g", "0"}, {{20000, 100}, {0, 0}}},
        {{"-t", "0.05", "-g", "0", "-r", "3"}, {{440, 0.05}, {0, 0}, {440, 0.05}, {0, 0}, {440, 0.05}, {0, 0}}},
        // A setting holds for every later tone.
        {{"-f", "660", "-p", "-t", "10", "-p", "-g", "1"},
         {{660, 200}, {0, 50}, {660, 10}, {0, 50}, {660, 10}, {0, 1}}},
    };
    for (const auto& c : cases) {
        const capture_result r = capture_file(c.args);
        EXPECT_EQ(r.tool.out, "") << shown(c.args);
        EXPECT_EQ(r.tool.exit_status, 0) << shown(c.args);
        EXPECT_TRUE(same_samples(r.samples, expected_samples(c.segments))) << shown(c.args);
    }
}

namespace {

// Heard on the device, through OpenAL Soft's wave writer.
struct heard_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<segment> segments;  // empty: nothing is heard
    const char* out;
};

void PrintTo(const heard_case& c, std::ostream* os)
{
    *os << shown(c.args);
}

const heard_case heard_cases[] = {
    {"NoArguments", {}, {{440, 200}, {0, 50}}, ""},
    {"OnlyTheFinalTone", {"-f", "880", "-t", "500"}, {{880, 500}, {0, 50}}, ""},
    {"PlayThenTheFinalTone", {"-f", "440", "-p"}, {{440, 200}, {0, 50}, {440, 200}, {0, 50}}, ""},
    {"NoRepeats", {"-r", "0"}, {}, ""},
    {"ThreeTonesBackToBack", {"-r", "3", "-g", "0"}, {{440, 200}, {0, 0}, {440, 200}, {0, 0}, {440, 200}, {0, 0}}, ""},
    {"RefusedFrequencyPlaysNothing", {"-f", "5", "-p"}, {}, invalid_frequency},
};

class Heard : public testing::TestWithParam<heard_case> {};

}  // namespace

TEST_P(Heard, TheDevicePlaysExactlyTheseTones)
{
    const heard_case& c = GetParam();
    const capture_result played = capture_device(c.args);
    EXPECT_EQ(played.tool.out, c.out);
    EXPECT_EQ(played.tool.err, "");
    EXPECT_EQ(played.tool.exit_status, *c.out == '\0' ? 0 : 1);
    if (c.segments.empty()) {
        EXPECT_TRUE(silent(played.samples));
    } else {
        EXPECT_TRUE(played_exactly(played.samples, expected_samples(c.segments)));
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Heard, testing::ValuesIn(heard_cases),
                         [](const testing::TestParamInfo<heard_case>& info) { return std::string(info.param.name); });
