// The loss watch fed again what the device stream fed it on real runs: each trace in
// tests/fixtures/watch/ was recorded (bench/traced_tweeq, by bench/stop_bench.sh) through a
// private sound server by one route on one Debian release, with what the recording of the
// server's sink showed: how many samples of what "-o" writes it lacked. The watch must report
// every run that lost sound, and say nothing of one that was heard whole, but where the trace
// says that its readings cannot tell the run from one that lost sound ("# expect: reported").
// And a few sequences no server shows on demand: a device whose clock outruns the wall, one
// that goes away without saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound/loss_watch.h"
#include "sound/watch_trace.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// ---- Recorded runs ----------------------------------------------------------------------------

struct recorded_run {
    std::string name;  // the file's, without ".trace"
    std::string scenario, route;
    std::vector<watch_event> events;
    long missing = -1;  // samples the recording lacked, or held twice
};

// Runs that lost nothing and whose readings are those of runs that lost sound: the watch reports
// them, and must, so as never to leave a loss unsaid. By a part of the scenario's name and the
// route.
struct cannot_tell {
    const char* scenario;
    const char* route;
    const char* why;
};

// clang-format off
const cannot_tell cannot_tell_apart[] = {
    {"server stopped 0.2 s", "ALSA to PulseAudio",
     "a server that stalls until OpenAL Soft's ALSA backend runs dry reads the same whether it lost nothing or, on a "
     "sink that rewinds (PulseAudio's default), the 7 to 10 ms that ALSA loses as it starts again"},
    {"server stopped 1.5 s", "ALSA to PulseAudio", "as above"},
    {"SIGSTOP 2 s", "ALSA to PulseAudio",
     "OpenAL Soft's ALSA backend tells no latency for up to a second after an underrun: whether the server waited or "
     "dropped, nothing says"},
    {"in the play-out", "ALSA to PulseAudio",
     "the server held the end of the sound as it stalled and tells no latency after: PipeWire's threw it away in most "
     "runs, with the same readings"},
    {"in the play-out", "PipeWire (pulse)", "as above"},
};
// clang-format on

bool cannot_be_told(const recorded_run& run)
{
    return std::any_of(std::begin(cannot_tell_apart), std::end(cannot_tell_apart), [&](const cannot_tell& c) {
        return run.scenario.find(c.scenario) != std::string::npos && run.route == c.route;
    });
}

void PrintTo(const recorded_run& run, std::ostream* os)
{
    *os << run.name;
}

// The samples of the truth line ("# truth missing=N doubled=M ...") that were not heard once:
// missing, or heard twice (a recording of two sinks).
long not_heard_once(const std::string& line)
{
    long count = std::stol(line.substr(16));
    if (const std::size_t at = line.find(" doubled="); at != std::string::npos) count += std::stol(line.substr(at + 9));
    return count;
}

std::vector<recorded_run> recorded_runs()
{
    std::vector<recorded_run> runs;
    const std::filesystem::path dir = std::filesystem::path(TWEEQ_SOURCE_DIR) / "tests" / "fixtures" / "watch";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".trace") continue;
        recorded_run run;
        run.name = entry.path().stem().string();
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("# truth missing=", 0) == 0) run.missing = not_heard_once(line);
            if (line.rfind("# scenario: ", 0) == 0) run.scenario = line.substr(12);
            if (line.rfind("# route: ", 0) == 0) run.route = line.substr(9);
            if (const auto event = read_watch_event(line)) run.events.push_back(*event);
        }
        runs.push_back(std::move(run));
    }
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return runs;
}

bool reported(const loss_watch& watch)
{
    return watch.verdict != sound_loss::none || watch.gone;
}

class RecordedRun : public testing::TestWithParam<recorded_run> {};

TEST_P(RecordedRun, VerdictIsWhatTheRecordingShowed)
{
    const recorded_run& run = GetParam();
    ASSERT_GE(run.missing, 0) << "the trace has no \"# truth missing=\" line";
    ASSERT_FALSE(run.events.empty());
    const loss_watch watch = replayed(run.events);
    if (run.missing > 0) {
        EXPECT_TRUE(reported(watch)) << run.missing << " samples were lost or doubled, and the watch says nothing";
    } else if (!cannot_be_told(run)) {
        EXPECT_FALSE(reported(watch)) << "heard whole, and the watch reports a loss";
    }
    // The same events, the same verdict.
    const loss_watch again = replayed(run.events);
    EXPECT_EQ(again.verdict, watch.verdict);
    EXPECT_EQ(again.gone, watch.gone);
}

INSTANTIATE_TEST_SUITE_P(Traces, RecordedRun, testing::ValuesIn(recorded_runs()), [](const auto& info) {
    std::string name = info.param.name;
    const auto not_a_letter_or_digit = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
    std::replace_if(name.begin(), name.end(), not_a_letter_or_digit, '_');
    return name;
});

// ---- Sequences no server shows on demand ------------------------------------------------------

// A device that plays a tone of `tone` in cycles of `cycle`, its clock moving as `clock_rate`
// times the wall, looked at every 20 ms; from `stands_from` on its clock stands (the server went
// away without the device saying so).
struct device_run {
    const char* name;
    milliseconds tone;
    milliseconds cycle;
    int clock_rate;
    milliseconds stands_from;
    milliseconds latency;
    // When the server says it moved the stream (server_events): 0 before the tone starts, while
    // nothing is on its way; never where it is beyond the run.
    milliseconds disturbed_at;
    // What the watch must say.
    bool heard_by_the_end;  // the end is heard within the run
    bool gone;
    sound_loss verdict;
    milliseconds ends_within;  // from the start of the tone
};

void PrintTo(const device_run& r, std::ostream* os)
{
    *os << r.name;
}

struct device_run_result {
    loss_watch watch;
    nanoseconds ended_after {};  // when the end was heard, from the start
    nanoseconds first_heard {};  // when the sound's first sample was heard, by heard_position
};

device_run_result run_device(const device_run& r)
{
    loss_watch watch;
    watch_event opened;
    opened.kind = watch_event_kind::opened;
    opened.traits = {true, true, true, true, r.clock_rate == 1};
    watch_on(watch, opened);
    const nanoseconds start {1000000000};
    const std::uint64_t samples = std::uint64_t(r.tone.count()) * 441 / 10;
    const auto reading_at = [&](nanoseconds since) {
        nanoseconds clock = std::min<nanoseconds>(since, r.stands_from) * r.clock_rate;
        clock = clock / r.cycle.count() / 1000000 * r.cycle.count() * 1000000;  // moves a cycle at a time
        return device_reading {start + since, start + clock, r.latency, true};
    };
    watch_event disturbed;
    disturbed.kind = watch_event_kind::disturbed;
    if (r.disturbed_at == milliseconds(0)) watch_on(watch, disturbed);
    watch_event started;
    started.kind = watch_event_kind::started;
    started.reading = reading_at({});
    started.source_playing = true;
    started.handed = samples;
    started.anchor = stream_anchor {0, start, 44100};
    watch_on(watch, started);
    nanoseconds first_heard = nanoseconds::max();
    for (nanoseconds since = milliseconds(20); since < std::chrono::seconds(30); since += milliseconds(20)) {
        watch_event looked;
        looked.kind = watch_event_kind::looked;
        looked.reading = reading_at(since);
        looked.source_playing = looked.reading.clock - start < r.tone;
        looked.handed = samples;
        if (since == r.disturbed_at) watch_on(watch, disturbed);
        watch_on(watch, looked);
        if (heard_position(watch).value_or(-1) >= 0) first_heard = std::min(first_heard, since);
        if (!watch.on_its_way || watch.gone) return {watch, since, first_heard};
    }
    return {watch, std::chrono::seconds(30), first_heard};
}

class DeviceRun : public testing::TestWithParam<device_run> {};

TEST_P(DeviceRun, EndsWhereItShould)
{
    const device_run& r = GetParam();
    const device_run_result result = run_device(r);
    EXPECT_EQ(result.watch.gone, r.gone);
    EXPECT_EQ(!result.watch.on_its_way && !result.watch.gone, r.heard_by_the_end);
    EXPECT_EQ(result.watch.verdict, r.verdict);
    EXPECT_LE(result.ended_after, r.ends_within) << "the wait for the end ran on";
    // Nor does it end before the cycle that held the last sample was played.
    if (r.heard_by_the_end && r.clock_rate == 1) {
        EXPECT_GE(result.ended_after, r.tone + r.latency + r.cycle);
    }
    // A text waiting for the first sample is written when that sample is heard, a latency after
    // it was taken, whatever the latency (within a cycle and a look).
    if (r.clock_rate == 1) {
        EXPECT_GE(result.first_heard, r.latency);
        EXPECT_LE(result.first_heard, r.latency + r.cycle + milliseconds(20));
    }
}

// clang-format off
const device_run device_runs[] = {
    // name                    tone                cycle             rate stands from           latency             disturbed at          heard  gone   verdict                ends within
    {"PlaysInTime",            milliseconds(2000), milliseconds(23), 1,   milliseconds(100000), milliseconds(70),   milliseconds(100000), true,  false, sound_loss::none,      milliseconds(2150)},
    // ALSA's file plugin on a null device: every sample taken at once, and heard at once.
    {"ClockOutrunsTheWall",    milliseconds(2000), milliseconds(23), 400, milliseconds(100000), milliseconds(0),    milliseconds(100000), true,  false, sound_loss::none,      milliseconds(100)},
    // A server that goes away without the device reporting it: its clock stands.
    {"ServerGoneWithoutAWord", milliseconds(3000), milliseconds(23), 1,   milliseconds(1000),   milliseconds(70),   milliseconds(100000), false, true,  sound_loss::none,      milliseconds(5100)},
    // A server that stops taking sound just before the end is due: the end is not heard.
    {"StallsAsTheEndIsDue",    milliseconds(1000), milliseconds(23), 1,   milliseconds(1060),   milliseconds(70),   milliseconds(100000), false, true,  sound_loss::none,      milliseconds(5200)},
    // A latency of seconds (a sink that mixes far ahead): the end is heard that much later.
    {"LatencyOfTwoSeconds",    milliseconds(1000), milliseconds(23), 1,   milliseconds(100000), milliseconds(2000), milliseconds(100000), true,  false, sound_loss::none,      milliseconds(3150)},
    // The server moved the stream to another sink while it played, its readings as before.
    {"MovedWhilePlaying",      milliseconds(2000), milliseconds(23), 1,   milliseconds(100000), milliseconds(70),   milliseconds(1000),   true,  false, sound_loss::stalled,   milliseconds(2150)},
    // ... and while nothing was on its way: nothing lost.
    {"MovedBeforeTheSound",    milliseconds(2000), milliseconds(23), 1,   milliseconds(100000), milliseconds(70),   milliseconds(0),      true,  false, sound_loss::none,      milliseconds(2150)},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Watch, DeviceRun, testing::ValuesIn(device_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// A source started before the device's first cycle (OpenAL Soft's PipeWire backend): its clock
// and latency read 0, and the first sample is heard only as that cycle plays, however the
// readings before it add up.
TEST(SourceInTheFirstCycle, NothingIsHeardBeforeTheCycle)
{
    loss_watch watch;
    watch_event opened;
    opened.kind = watch_event_kind::opened;
    opened.traits = {true, true, true, true, true};
    watch_on(watch, opened);
    const nanoseconds start {milliseconds(1000)};
    watch_event started;
    started.kind = watch_event_kind::started;
    started.reading = {start, {}, {}, true};
    started.source_playing = true;
    started.handed = 44100;
    started.anchor = stream_anchor {0, {}, 44100};
    watch_on(watch, started);
    watch_event looked = started;
    looked.kind = watch_event_kind::looked;
    looked.reading.wall = start + milliseconds(20);
    watch_on(watch, looked);
    ASSERT_TRUE(heard_position(watch).has_value());
    EXPECT_LT(*heard_position(watch), 0) << "heard before the device took any sound";

    watch_event learned;
    learned.kind = watch_event_kind::learned;
    learned.traits = {true, true, true, false, true};
    watch_on(watch, learned);
    looked.reading = {start + milliseconds(50), milliseconds(46), milliseconds(43), true};
    watch_on(watch, looked);
    EXPECT_FALSE(watch.traits.buffers_ahead);
    EXPECT_FALSE(watch.opened_traits.buffers_ahead);
    ASSERT_TRUE(heard_position(watch).has_value());
    EXPECT_EQ(*heard_position(watch), 3 * 441 / 10) << "3 ms of the first cycle heard";
}

}  // namespace
