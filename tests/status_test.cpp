// Status codes: the OpenAL mapping, the names and the exit message of every status.
#include <gtest/gtest.h>

#include <al.h>

#include <cstring>

#include "sound.h"
#include "support.h"

// Checks the program's status handling at two levels. The first two tests call the mapping and
// text functions in-process, walking tables of inputs and expected results; the last two run the
// tool itself and compare what it prints and the status it exits with. The tests share no state,
// so they can run in any order. A status added or renumbered needs its row in the tables changed
// too, as the numbers are written out as literals.
TEST(StatusCodes, OpenAlErrorsMapOntoStatuses)
{
    // Besides the named OpenAL errors, the rows try 0xA006, one past AL_OUT_OF_MEMORY (0xA005),
    // and small, negative and extreme values: each must fall back to SE_UNKNOWN.
    const struct {
        std::int32_t al_error;
        sound_error expected;
    } cases[] = {
        {AL_NO_ERROR, SE_NO_ERROR},
        {AL_INVALID_NAME, SE_INVALID_NAME},
        {AL_INVALID_ENUM, SE_INVALID_ENUM},
        {AL_INVALID_VALUE, SE_INVALID_VALUE},
        {AL_INVALID_OPERATION, SE_INVALID_OPERATION},
        {AL_OUT_OF_MEMORY, SE_OUT_OF_MEMORY},
        {0xA006, SE_UNKNOWN},
        {1, SE_UNKNOWN},
        {-1, SE_UNKNOWN},
        {INT32_MIN, SE_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(al_to_se_error(c.al_error), c.expected) << c.al_error;
}

TEST(StatusCodes, NamesAndExitMessages)
{
    // Name and message differ in places: 4 and 24 have names of their own but print "Error:
    // unknown", and 25, one past the last named code, gets the fallback for both.
    const struct {
        std::uint32_t code;
        const char* name;
        const char* message;  // nullptr: nothing is printed
    } cases[] = {
        {0, "SE_NO_ERROR", nullptr},
        {1, "SE_EXIT", nullptr},
        {2, "SE_NO_DEVICE", "Error: SE_NO_DEVICE\n"},
        {3, "SE_NO_CONTEXT", "Error: SE_NO_CONTEXT\n"},
        {4, "SE_UNKNOWN", "Error: unknown\n"},
        {5, "SE_INVALID_NAME", "Error: SE_INVALID_NAME\n"},
        {6, "SE_INVALID_ENUM", "Error: SE_INVALID_ENUM\n"},
        {7, "SE_INVALID_VALUE", "Error: SE_INVALID_VALUE\n"},
        {8, "SE_INVALID_OPERATION", "Error: SE_INVALID_OPERATION\n"},
        {9, "SE_OUT_OF_MEMORY", "Error: SE_OUT_OF_MEMORY\n"},
        {10, "SE_INVALID_FREQUENCY", "Error: SE_INVALID_FREQUENCY\n"},
        {11, "SE_INVALID_WPM", "Error: SE_INVALID_WPM\n"},
        {12, "SE_INVALID_BPM", "Error: SE_INVALID_BPM\n"},
        {13, "SE_INVALID_MIDI", "Error: SE_INVALID_MIDI\n"},
        {14, "SE_INVALID_NOTE", "Error: SE_INVALID_NOTE\n"},
        {15, "SE_INVALID_TIME", "Error: SE_INVALID_TIME\n"},
        {16, "SE_INVALID_GAP", "Error: SE_INVALID_GAP\n"},
        {17, "SE_INVALID_OPTION", "Error: SE_INVALID_OPTION\n"},
        {18, "SE_INVALID_REPEATS", "Error: SE_INVALID_REPEATS\n"},
        {19, "SE_FILE_READ_ERROR", "Error: SE_FILE_READ_ERROR\n"},
        {20, "SE_INPUT_FILE_OPEN_ERROR", "Error: SE_INPUT_FILE_OPEN_ERROR\n"},
        {21, "SE_OUTPUT_FILE_OPEN_ERROR", "Error: SE_OUTPUT_FILE_OPEN_ERROR\n"},
        {22, "SE_FILE_ALREADY_OPEN_ERROR", "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
        {23, "SE_FILE_WRITE_ERROR", "Error: SE_FILE_WRITE_ERROR\n"},
        {24, "SE_INVALID_FILE_FORMAT", "Error: unknown\n"},
        {25, "SE_UNKNOWN", "Error: unknown\n"},
        {0xFFFFFFFFu, "SE_UNKNOWN", "Error: unknown\n"},
    };
    for (const auto& c : cases) {
        const auto code = static_cast<sound_error>(c.code);
        EXPECT_STREQ(sound_error_text(code), c.name) << c.code;
        // EXPECT_STREQ takes two null pointers as equal but a null and "" as different, so codes 0
        // and 1 must return nullptr, not an empty string.
        EXPECT_STREQ(exit_message(code), c.message) << c.code;
    }
}

TEST(StatusCodes, ARunEndsWithOneMessageOnStandardOutputAndItsExitStatus)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
        // Not the status code: SE_INVALID_FREQUENCY is 10 and SE_INPUT_FILE_OPEN_ERROR is 20, yet
        // both runs exit with 1.
        int exit_status;
    } cases[] = {
        {{"-r", "0"}, "", 0},
        {{"-f", "10"}, "Error: SE_INVALID_FREQUENCY\n", 1},
        {{"--play", "/nonexistent/file.wav"}, "Error: SE_INPUT_FILE_OPEN_ERROR\n", 1},
    };
    for (const auto& c : cases) {
        const tool_result r = run_tool(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, c.exit_status);
    }
}

TEST(StatusCodes, AFileThatIsNoWaveFilePrintsUnknown)
{
    const std::string path = temp_dir() + "/not.wav";
    // The file exists, so the run gets past the open error tested above and fails on the content:
    // 100 bytes of 'x' hold no RIFF header.
    write_file(path, std::string(100, 'x'));
    const tool_result r = run_tool({"--play", path});
    // Several codes share this text, so the output alone does not tell which of them ended the
    // run.
    EXPECT_EQ(r.out, "Error: unknown\n");
    EXPECT_EQ(r.exit_status, 1);
}
