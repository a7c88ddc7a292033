// The device stream, heard through OpenAL Soft's wave writer: what the device plays is
// exactly the segments that were sent, across one-second buffers, full queues and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sound.h"
#include "support.h"

namespace {

// ---- Through the built tool -------------------------------------------------------------

struct stream_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<segment> segments;  // what the device must play, in order
};

std::vector<segment> repeated(const std::vector<segment>& pattern, int times)
{
    std::vector<segment> all;
    for (int k = 0; k < times; ++k) all.insert(all.end(), pattern.begin(), pattern.end());
    return all;
}

std::vector<segment> joined(std::vector<std::vector<segment>> parts)
{
    std::vector<segment> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 40 short tones of 1323 samples with gaps of 308, then two one-second tones with the same
// gaps: 154056 samples, 3.5 s. The buffer boundaries at samples 44100, 88200 and 132300 fall
// inside the 28th short tone and inside each long tone, and the fourth second needs the
// first buffer back while three are queued.
const stream_case stream_cases[] = {
    {"ManyShortSegmentsThenLongTones",
     {"-t", "30", "-g", "7", "-r", "40", "-p", "-f", "660", "-t", "1000", "-r", "1", "-p"},
     joined({repeated({{440, 30}, {0, 7}}, 40), {{660, 1000}, {0, 7}}, {{660, 1000}, {0, 7}}})},
    // Two full seconds queued while the first plays, the last half second at the flush.
    {"OneToneOfTwoAndAHalfSeconds", {"-t", "2500"}, {{440, 2500}, {0, 50}}},
    // "-p" does not flush: the tones and the final tone follow one another without a pause.
    {"TonesBackToBackWithTheFinalTone",
     {"-f", "440", "-p", "-f", "660", "-p", "-f", "880"},
     {{440, 200}, {0, 50}, {660, 200}, {0, 50}, {880, 200}, {0, 50}}},
};

void PrintTo(const stream_case& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceStream : public testing::TestWithParam<stream_case> {};

TEST_P(DeviceStream, PlaysExactlyTheSegmentsSent)
{
    const stream_case& c = GetParam();
    const capture_result played = capture_device(c.args);
    EXPECT_EQ(played.tool.out, "");
    EXPECT_EQ(played.tool.err, "");
    EXPECT_EQ(played.tool.exit_status, 0);
    EXPECT_TRUE(played_exactly(played.samples, expected_samples(c.segments)));
}

INSTANTIATE_TEST_SUITE_P(Tool, DeviceStream, testing::ValuesIn(stream_cases),
                         [](const testing::TestParamInfo<stream_case>& info) { return std::string(info.param.name); });

// On an output of more than one channel each front channel plays the samples at their own level
// (a mono source that OpenAL Soft pans to the front centre reaches each channel of a stereo
// output 4.5 dB down), and the others stay silent; however the output encodes its stereo. A tone
// across a buffer's end, and the file of "--play" after it.
struct output_case {
    const char* name;
    const char* channels;  // OpenAL Soft's name of the output
    const char* general;   // further settings
    std::vector<bool> carrying;
};

const output_case output_cases[] = {
    {"Mono", "mono", "", {true}},
    {"Stereo", "stereo", "", {true, true}},
    {"StereoThroughHrtf", "stereo", "hrtf = true\n", {true, true}},
    {"StereoEncodedAsUhj", "stereo", "stereo-encoding = uhj\n", {true, true}},
    {"Quad", "quad", "", {true, true, false, false}},
    {"Surround51", "surround51", "", {true, true, true, false, false, false}},
    {"Surround61", "surround61", "", {true, true, true, false, false, false, false}},
    {"Surround71", "surround71", "", {true, true, true, false, false, false, false, false}},
};

void PrintTo(const output_case& c, std::ostream* os)
{
    *os << c.name;
}

class OutputChannels : public testing::TestWithParam<output_case> {};

TEST_P(OutputChannels, EachFrontChannelPlaysTheSamplesAsTheyAre)
{
    const output_case& c = GetParam();
    const capture_result file = capture_file({"-f", "1000", "-t", "300", "-g", "0"});
    ASSERT_EQ(file.tool.exit_status, 0);
    tool_result tool;
    const auto channels = capture_channels({"-t", "1500", "-p", "--play", file.path}, c.channels, c.general, tool);
    EXPECT_EQ(tool.exit_status, 0);
    EXPECT_EQ(tool.err, "");
    ASSERT_EQ(channels.size(), c.carrying.size());
    std::vector<std::int16_t> expected = expected_samples({{440, 1500}, {0, 50}});
    expected.insert(expected.end(), file.samples.begin(), file.samples.end());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        if (c.carrying[k]) {
            EXPECT_TRUE(played_with_pauses(channels[k], expected));
        } else {
            EXPECT_EQ(std::count(channels[k].begin(), channels[k].end(), 0), std::ptrdiff_t(channels[k].size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, OutputChannels, testing::ValuesIn(output_cases),
                         [](const testing::TestParamInfo<output_case>& info) { return std::string(info.param.name); });

// A device without a clock of its own: OpenAL Soft's ALSA backend into ALSA's file plugin on a
// null device (a recording set-up), which takes every sample at once, so that the device's clock
// outruns the wall. The run ends, and reports nothing: every sample was taken. (A run that waited
// for such a clock to say the end was heard never ended.)
TEST(DeviceWithoutAClockOfItsOwn, TheRunEndsAndSaysNothing)
{
    const std::string dir = temp_dir();
    write_file(dir + "/asound.conf",
               "pcm.!default { type file slave.pcm \"nothing\" file \"/dev/null\" format \"raw\" }\n"
               "pcm.nothing { type null }\n");
    tool_options options;
    options.driver = "alsa";
    options.env = {"ALSA_CONFIG_PATH=" + dir + "/asound.conf"};
    tool_process tool = start_tool({"-f", "440", "-t", "2000"}, options);
    // Only a guard against a run that never ends: the tone lasts 2 s.
    ASSERT_TRUE(ended_within(tool, 20000)) << "the run did not end";
    const tool_result result = finish_tool(tool);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 0);
}

// ---- In this process ---------------------------------------------------------------------

// Points OpenAL Soft at its wave writer for this process, once; returns the recording's
// path. The writer starts the file anew each time the device is opened.
const std::string& recording_path()
{
    static const std::string path = [] {
        const std::string recording = temp_dir() + "/recording.wav";
        // The settings a run of the tool gets (ALSOFT_CONF among them), in this process.
        const tool_options capture = capture_options(recording);
        setenv("ALSOFT_DRIVERS", capture.driver.c_str(), 1);
        for (const std::string& entry : capture.env) {
            const std::size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        return recording;
    }();
    return path;
}

}  // namespace

TEST(DeviceStreamInProcess, AfterAnUnderrunOnlyTheNewSecondPlays)
{
    const std::string& recording = recording_path();
    ASSERT_EQ(init_sound(), SE_NO_ERROR);
    // The first second is queued and plays; half a second waits in the sample area. The first
    // second ends in silence: a voice that runs dry holds its last sample for a moment (OpenAL
    // Soft 1.24), which would sound after it.
    ASSERT_EQ(fill_buffer(440, 990), SE_NO_ERROR);
    ASSERT_EQ(fill_buffer(0, 510), SE_NO_ERROR);
    // Let the device run dry: its one buffer is played, its slot still marked.
    while (sound_playing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Completing the second queues it: the played buffer comes off and the source restarts.
    ASSERT_EQ(fill_buffer(660, 700), SE_NO_ERROR);
    ASSERT_EQ(play_buffers(), SE_NO_ERROR);
    ASSERT_EQ(wait_for_buffers(), SE_NO_ERROR);
    EXPECT_FALSE(sound_playing());
    close_sound();

    const std::vector<std::int16_t> sent = expected_samples({{440, 990}, {0, 510}, {660, 700}});
    const std::vector<std::int16_t> first(sent.begin(), sent.begin() + sample_rate);
    const std::vector<std::int16_t> rest(sent.begin() + sample_rate, sent.end());
    // The first second, then silence while the device was dry, then the rest, once.
    EXPECT_TRUE(played_in_turn(wav_samples(recording), {first, rest}));
}

TEST(DeviceStreamInProcess, IdleOperationsAndRepeatedClosing)
{
    recording_path();
    close_sound();  // before init_sound: nothing exists, nothing happens
    ASSERT_EQ(init_sound(), SE_NO_ERROR);
    EXPECT_EQ(fill_buffer(440, 0), SE_NO_ERROR);  // no samples
    EXPECT_EQ(play_buffers(), SE_NO_ERROR);       // nothing waiting
    EXPECT_EQ(wait_for_buffers(), SE_NO_ERROR);   // nothing queued: returns at once
    EXPECT_FALSE(sound_playing());
    close_sound();
    close_sound();
}
