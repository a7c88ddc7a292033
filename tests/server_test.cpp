// The tool through real sound servers: every sending reaches the server exactly as "-o" writes
// it, to its last sample, through PulseAudio, through PipeWire and through OpenAL Soft's alsa
// backend; a server that goes away while the tool plays ends the run with SE_NO_DEVICE; a tool
// stopped by the terminal continues with nothing lost, and sound dropped by a stop that it
// cannot catch is reported.
// The tables run on the tests' mono sinks, and on a desktop's: stereo sinks at the tool's rate
// (each channel the file's samples) and at 48000 Hz, PipeWire's own sink, and OpenAL Soft with
// no configuration of the user's (each channel the file's sound, at its level: resampled.h).
// Each test starts its own server in its own folder and stops it by process id.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "servers.h"
#include "sound.h"
#include "support.h"

namespace {

struct route {
    std::string name;
    server_kind kind;
    client_route client;
    // The server's own settings: the tests' steady ones, or its sink as it is by default.
    server_settings settings {};
};

const route pipewire_pulse = {"PipeWire", server_kind::pipewire, client_route::pulse};

// Every route: OpenAL Soft's pulse backend to PulseAudio and to PipeWire (pipewire-pulse), its
// alsa backend through ALSA's pulse plugin to PulseAudio, and, where OpenAL Soft has one, its
// pipewire backend to PipeWire itself.
const std::vector<route>& routes()
{
    static const std::vector<route> all = [] {
        std::vector<route> r = {
            {"PulseAudio", server_kind::pulseaudio, client_route::pulse},
            pipewire_pulse,
            {"AlsaToPulseAudio", server_kind::pulseaudio, client_route::alsa},
        };
        if (openal_has_pipewire_backend())
            r.push_back({"PipeWireNative", server_kind::pipewire, client_route::pipewire});
        return r;
    }();
    return all;
}

// Every route, and each PulseAudio route also to a sink as PulseAudio makes one by default: one
// that mixes ahead and rewinds what it mixed when a stream pauses, or plays on without one.
const std::vector<route>& routes_on_sinks()
{
    static const std::vector<route> all = [] {
        std::vector<route> r = routes();
        for (const route& on_tests_sink : routes()) {
            if (on_tests_sink.kind != server_kind::pulseaudio) continue;
            route rewinding = on_tests_sink;
            rewinding.name += "OnASinkThatRewinds";
            rewinding.settings.rewinds = true;
            r.push_back(rewinding);
        }
        return r;
    }();
    return all;
}

// The route to a sink of `channels` at `rate`, with the tests' OpenAL configuration at the sink's
// channels, or with none of the user's (unconfigured): its name says what differs.
route on_sink(route r, int channels, unsigned rate, bool unconfigured)
{
    r.name += std::string(channels == 2 ? "Stereo" : "") +
              (rate != sample_rate ? std::to_string(rate / 1000) + "k" : "") + (unconfigured ? "Unconfigured" : "");
    r.settings.channels = channels;
    r.settings.rate = rate;
    r.settings.openal_unconfigured = unconfigured;
    return r;
}

// PipeWire as it is by default (its graph at 48000 Hz and its own quanta, its float stereo
// sink), by the route given.
route pipewire_by_default(const std::string& name, client_route client, bool unconfigured)
{
    return {name + "ByDefault" + (unconfigured ? "Unconfigured" : ""),
            server_kind::pipewire,
            client,
            {.openal_unconfigured = unconfigured, .channels = 2, .rate = 48000, .pipewire_defaults = true}};
}

// What a desktop has: stereo sinks, at the tool's rate or at 48000 Hz. Every route to a stereo
// sink at the tool's rate with the tests' OpenAL configuration (every channel the file's, sample
// for sample); and OpenAL Soft with no configuration of the user's, as it comes, on PulseAudio's
// stereo sink at the tool's rate and at 48000 Hz, and on PipeWire as it is by default by the
// route that OpenAL Soft takes there itself (its own PipeWire backend where it has one).
const std::vector<route>& desktop_routes()
{
    static const std::vector<route> all = [] {
        std::vector<route> r;
        for (const route& each : routes()) r.push_back(on_sink(each, 2, sample_rate, false));
        const route& pulseaudio = routes().front();
        r.push_back(on_sink(pulseaudio, 2, sample_rate, true));
        r.push_back(on_sink(pulseaudio, 2, 48000, true));
        r.push_back(openal_has_pipewire_backend() ? pipewire_by_default("PipeWireNative", client_route::pipewire, true)
                                                  : pipewire_by_default("PipeWire", client_route::pulse, true));
        return r;
    }();
    return all;
}

// The routes given, and the desktop's.
std::vector<route> and_desktops(const std::vector<route>& routes)
{
    std::vector<route> all = routes;
    // The instrumented tool takes the same ways to the device on a desktop's sinks as on the
    // others; with them it ran twice the servers side by side, and the rows that time a stop
    // against the ALSA route's recovery (a stop of 0.2 s on a sink that rewinds) lost their
    // margin. The normal build runs them all.
    if (!address_sanitizer) all.insert(all.end(), desktop_routes().begin(), desktop_routes().end());
    return all;
}

void PrintTo(const route& r, std::ostream* os)
{
    *os << r.name;
}

// Starts the route's server and its recorder. Where its packages are missing the test is
// skipped, except in continuous integration, which installs them: there it fails.
template <class Param>
class ThroughServer : public testing::TestWithParam<Param> {
protected:
    void start(const route& r) { start(r, r.settings); }
    void start(const route& r, const server_settings& settings)
    {
        route_ = r;
        const std::string missing = missing_server_packages(r.kind, r.client);
        if (!missing.empty() && in_continuous_integration()) FAIL() << "not installed: " << missing;
        if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/install-deps.sh --test)";
        server_ = std::make_unique<sound_server>(r.kind, settings);
        ASSERT_TRUE(server_->ready()) << server_->failure();
        ASSERT_TRUE(server_->start_recording()) << server_->failure();
    }

    tool_options client(tool_options options = {}) const { return server_->client(route_.client, options); }

    // What each channel of the sink holds of the tool's samples: the samples themselves where
    // nothing changes them (the sink at the tool's rate, the tests' OpenAL configuration), else
    // their sound. OpenAL Soft left to its own settings may dither, or mix in float that the
    // server then rounds, so even at the tool's rate it is judged by its sound.
    fidelity expected_fidelity() const
    {
        const bool untouched = server_->rate() == sample_rate && !route_.settings.openal_unconfigured;
        return untouched ? fidelity::exact : fidelity::sound;
    }

    // How much the recording holds from its first sound on, in samples at the tool's rate.
    std::size_t heard_so_far() const
    {
        const std::vector<std::int16_t> so_far = server_->recorded();
        return (so_far.size() - first_sound(so_far)) * sample_rate / server_->rate();
    }

    // Whether every channel of the sink's recording holds the parts whole (heard_whole, as
    // expected_fidelity says); else the first channel that does not, and why.
    testing::AssertionResult heard_on_every_channel(const std::vector<std::vector<std::int16_t>>& parts,
                                                    pauses where = pauses::between_parts) const
    {
        const auto channels = server_->recorded_channels();
        for (std::size_t c = 0; c < channels.size(); ++c) {
            testing::AssertionResult heard = heard_whole(channels[c], server_->rate(), parts, where,
                                                         expected_fidelity());
            if (!heard) {
                return testing::AssertionFailure()
                       << "channel " << c + 1 << " of " << channels.size() << ": " << heard.message();
            }
        }
        return testing::AssertionSuccess();
    }

    route route_ {};
    std::unique_ptr<sound_server> server_;
};

// ---- Every sending heard whole ------------------------------------------------------------

struct sending {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;          // standard input, a line each
    std::vector<std::string> written_first;  // for "--play": what the played file holds
};

// clang-format off
const sending sendings[] = {
    // Without a gap the tone's own last samples end the run; with short gaps the fade-out.
    {"ToneWithoutGap", {"-f", "440", "-t", "300", "-g", "0"}, {}, {}},
    {"ToneWithGapOf10", {"-f", "660", "-t", "200", "-g", "10"}, {}, {}},
    {"TonesWithGapsOf20", {"-f", "880", "-t", "100", "-g", "20", "-r", "3"}, {}, {}},
    {"SeveralTonesWithoutGaps", {"-t", "120", "-g", "0", "-f", "523.3", "-p", "-f", "659.3", "-p", "-f", "784"}, {}, {}},
    {"Melody", {"-b", "400", "-m", "C5e E5e G5q"}, {}, {}},
    // 1.5 s: across the first buffer boundary.
    {"FastMorse", {"-w", "40", "-c", "PARIS"}, {}, {}},
    {"PlayOfAWrittenFile", {}, {}, {"-f", "1000", "-t", "250", "-g", "0"}},
    {"MorseLinesFromStandardInput", {"-w", "40", "-I", "-c"}, {"E E", "TT"}, {}},
    {"MelodyLinesFromStandardInput", {"-b", "400", "-I", "-m"}, {"C5s E5s", "G5e"}, {}},
};
// clang-format on

void PrintTo(const sending& s, std::ostream* os)
{
    *os << s.name;
}

tool_options with_input(const std::string& stdin_data)
{
    tool_options options;
    options.stdin_data = stdin_data;
    return options;
}

std::string all_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Where a recording that differs from the parts goes silent, for how long, and whether the
// sound goes on after that silence (the server ran dry) or not (the end was lost).
std::string silence_in(const std::vector<std::int16_t>& recorded, const std::vector<std::vector<std::int16_t>>& parts)
{
    std::vector<std::int16_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    std::size_t at = first_sound(recorded) - std::min(first_sound(recorded), first_sound(all)), k = 0;
    while (k < all.size() && at + k < recorded.size() && (recorded[at + k] == all[k] || all[k] == 0)) ++k;
    std::size_t silent = 0;
    while (at + k + silent < recorded.size() && recorded[at + k + silent] == 0) ++silent;
    const bool resumes = at + k + silent < recorded.size();
    return "the recording is silent for " + std::to_string(silent) + " samples from the sound's sample " +
           std::to_string(k) + " of " + std::to_string(all.size()) + (resumes ? ", then sounds again" : ", to its end");
}

class HeardWhole : public ThroughServer<std::tuple<route, sending>> {};

// A private PipeWire server, just started on a busy machine, now and then refuses a client's
// stream: WirePlumber fails to link it, and OpenAL Soft reports that the stream did not get
// ready (the tool then ends with SE_NO_CONTEXT, as it should). That is the server's doing; such
// a run is tried once more.
bool stream_refused(const tool_result& run)
{
    return run.err.find("Stream did not get ready") != std::string::npos;
}

TEST_P(HeardWhole, ExactlyWhatTheWaveFileHolds)
{
    const auto& [r, s] = GetParam();
    start(r);
    if (IsSkipped() || HasFatalFailure()) return;
    // What the sending writes with "-o".
    std::vector<std::string> args = s.args;
    tool_result reference;
    std::vector<std::vector<std::int16_t>> parts;
    if (!s.written_first.empty()) {
        // "--play" sends the file as it is.
        const capture_result file = capture_file(s.written_first);
        reference = file.tool;
        parts.push_back(file.samples);
        args = {"--play", file.path};
        reference.out = "";
    } else if (s.lines.empty()) {
        const capture_result file = capture_file(args);
        reference = file.tool;
        parts.push_back(file.samples);
    } else {
        // Each line is heard before the next is read, so silence may come between them: each
        // line is compared on its own, and together they are what the whole input writes.
        std::vector<std::int16_t> joined;
        for (const std::string& line : s.lines) {
            parts.push_back(capture_file(args, with_input(line + "\n")).samples);
            joined.insert(joined.end(), parts.back().begin(), parts.back().end());
        }
        const capture_result file = capture_file(args, with_input(all_lines(s.lines)));
        reference = file.tool;
        EXPECT_TRUE(same_samples(file.samples, joined));
    }
    ASSERT_EQ(reference.exit_status, 0);

    tool_result played = run_tool(args, client(with_input(all_lines(s.lines))));
    if (stream_refused(played)) played = run_tool(args, client(with_input(all_lines(s.lines))));
    EXPECT_EQ(played.out, reference.out);
    EXPECT_EQ(own_lines(played.err), "");
    EXPECT_EQ(played.exit_status, 0);

    // Everything, and a quarter of a second after it, for silence after the end and for the
    // recorder to catch up with the server.
    std::size_t length = 0;
    for (const auto& part : parts) length += part.size() - first_sound(part);
    ASSERT_TRUE(server_->record_after_sound(std::max(length, heard_so_far()) + samples_of_ms(250)))
        << server_->failure();
    EXPECT_TRUE(heard_on_every_channel(parts))
        << (expected_fidelity() == fidelity::exact ? silence_in(server_->recorded(), parts) : "");
}

INSTANTIATE_TEST_SUITE_P(Servers, HeardWhole,
                         testing::Combine(testing::ValuesIn(and_desktops(routes())), testing::ValuesIn(sendings)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// ---- A server that goes away ----------------------------------------------------------------

const std::string no_device = "Error: SE_NO_DEVICE\n";

// The tool's end: no hang (a run still going after this guard is killed, and fails), and the
// loss reported.
constexpr int guard_msec = 15000;

struct loss {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::vector<std::string> written_first;  // for "--play": what the played file holds
    int heard_msec;                          // of the sound before the server goes
    std::string printed;                     // what the tool prints before the loss
};

// Each sound lasts two seconds or more after the loss.
const loss losses[] = {
    // All of it queued: the wait for the end of the queue.
    {"DuringATone", {"-f", "440", "-t", "2500"}, "", {}, 500, ""},
    // Three seconds queued, the fourth waits for a slot.
    {"WhileTheQueueIsFull", {"-f", "440", "-t", "5000"}, "", {}, 1500, ""},
    {"DuringMorse", {"-w", "24", "-c", "PARIS"}, "", {}, 500, ""},
    {"DuringAMelody", {"-b", "90", "-m", "C4w"}, "", {}, 500, "[C4w]\n"},
    {"DuringPlay", {}, "", {"-f", "440", "-t", "2500", "-g", "0"}, 500, ""},
    {"DuringLinesFromStandardInput", {"-w", "24", "-I", "-c"}, "PARIS\nPARIS\n", {}, 500, ""},
};

void PrintTo(const loss& l, std::ostream* os)
{
    *os << l.name;
}

const char* signal_name(int signal)
{
    return signal == SIGKILL ? "SIGKILL" : "SIGTERM";
}

class ServerLost : public ThroughServer<std::tuple<route, loss, int>> {};

TEST_P(ServerLost, EndsTheRunWithNoDevice)
{
    const auto& [r, l, signal] = GetParam();
    start(r);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> args = l.args;
    if (!l.written_first.empty()) {
        const capture_result file = capture_file(l.written_first);
        ASSERT_EQ(file.tool.exit_status, 0);
        args = {"--play", file.path};
    }
    tool_process tool = start_tool(args, client());
    write_to_tool(tool, l.stdin_data);
    // The server's own clock says when the sound has played that long.
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(std::uint64_t(l.heard_msec)))) << server_->failure();
    server_->kill_server(signal);
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(result.out, l.printed + no_device);
    EXPECT_EQ(result.exit_status, 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLost,
                         testing::Combine(testing::ValuesIn(routes()), testing::ValuesIn(losses),
                                          testing::Values(SIGKILL, SIGTERM)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name + "_" +
                                    signal_name(std::get<2>(info.param));
                         });

class ServerLostBetweenSendings : public ThroughServer<route> {};

// The device goes while the tool waits for the next line: that line does not start the
// stopped source again.
TEST_P(ServerLostBetweenSendings, TheNextSendingEndsTheRunWithNoDevice)
{
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    tool_process tool = start_tool({"-w", "40", "-e", "-I", "-c"}, client());
    ASSERT_TRUE(write_to_tool(tool, "E\n"));
    ASSERT_TRUE(read_output_until(tool, "E\n", guard_msec));
    server_->kill_server(SIGKILL);
    write_to_tool(tool, "T\n");
    const tool_result result = finish_tool(tool, guard_msec);
    // The line that failed is echoed, like any line.
    EXPECT_EQ(result.out, "E\nT\n" + no_device);
    EXPECT_EQ(result.exit_status, 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLostBetweenSendings, testing::ValuesIn(routes()),
                         [](const auto& info) { return info.param.name; });

class PipeWirePulseLost : public ThroughServer<int> {};

// pipewire-pulse alone goes, PipeWire's daemon stays.
TEST_P(PipeWirePulseLost, DuringATone)
{
    start(pipewire_pulse);
    if (IsSkipped() || HasFatalFailure()) return;
    tool_process tool = start_tool({"-f", "440", "-t", "2500"}, client());
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(500))) << server_->failure();
    server_->kill_server(GetParam(), true);
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(result.out, no_device);
    EXPECT_EQ(result.exit_status, 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, PipeWirePulseLost, testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(signal_name(info.param)); });

class NoServer : public testing::TestWithParam<client_route> {};

TEST_P(NoServer, NoDevice)
{
    const tool_result result = run_tool({"-f", "440", "-t", "100"}, client_without_server(GetParam()));
    EXPECT_EQ(result.out, no_device);
    EXPECT_EQ(result.exit_status, 1);
}

std::vector<client_route> client_routes()
{
    std::vector<client_route> all;
    for (const route& r : routes()) {
        if (std::find(all.begin(), all.end(), r.client) == all.end()) all.push_back(r.client);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Servers, NoServer, testing::ValuesIn(client_routes()),
                         [](const auto& info) { return std::string(openal_driver(info.param)); });

}  // namespace

// ---- Stopped and continued ------------------------------------------------------------------

namespace {

// How long a stop lasts: far longer than what the sound server holds, so that a server that
// played on without the tool would have run dry.
constexpr auto stop_length = std::chrono::milliseconds(1500);

const std::string sound_lost = "sound lost: tweeq or the sound server was stopped while it played\n";
const std::string sound_stalled =
    "sound stalled: the sound server stopped taking it, and some may not have been heard\n";

struct stopped_sending {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::vector<std::string> written_first;  // for "--play": what the played file holds
};

void PrintTo(const stopped_sending& s, std::ostream* os)
{
    *os << s.name;
}

// Each lasts 1.5 s or more, and is stopped half a second in.
const stopped_sending stopped_sendings[] = {
    {"Tone", {"-f", "440", "-t", "2000", "-g", "0"}, "", {}},
    {"Morse", {"-w", "40", "-c", "PARIS"}, "", {}},
    {"Melody", {"-b", "240", "-m", "C5q E5q G5q C6q E5q G5q"}, "", {}},
    {"PlayOfAWrittenFile", {}, "", {"-f", "1000", "-t", "2000", "-g", "0"}},
    {"MorseLinesFromStandardInput", {"-w", "40", "-I", "-c"}, "PARIS\nTT\n", {}},
};

// What a run must be heard as: the samples that the same command writes with "-o" (for
// "--play", the file it plays), with the arguments of the run and what it prints.
struct heard_as {
    std::vector<std::string> args;
    std::vector<std::int16_t> samples;
    std::string out;
};

heard_as reference_of(const stopped_sending& s)
{
    if (!s.written_first.empty()) {
        const capture_result file = capture_file(s.written_first);
        EXPECT_EQ(file.tool.exit_status, 0);
        return {{"--play", file.path}, file.samples, ""};
    }
    const capture_result file = capture_file(s.args, with_input(s.stdin_data));
    EXPECT_EQ(file.tool.exit_status, 0);
    return {s.args, file.samples, file.tool.out};
}

template <class Param>
class StoppedThroughServer : public ThroughServer<Param> {
protected:
    // Starts the tool as a shell starts a job, in a process group of its own.
    tool_process start_job(const std::vector<std::string>& args, const std::string& stdin_data)
    {
        tool_options options;
        options.own_process_group = true;
        tool_process tool = start_tool(args, this->client(options));
        write_to_tool(tool, stdin_data);
        return tool;
    }

    // Once everything the run sent has reached the recording, and a quarter of a second more
    // (after what was recorded by the time the run ended, too: a stop may last longer than it
    // was meant to, and the recording must hold the silence after the sound's end): whether
    // every channel holds it whole, with silence where it was stopped.
    testing::AssertionResult heard_with_pauses(const heard_as& reference,
                                               std::chrono::milliseconds stopped = stop_length)
    {
        const std::size_t stop = samples_of_ms(std::uint64_t(stopped.count()));
        const std::size_t sent = std::max(reference.samples.size() + stop, this->heard_so_far());
        EXPECT_TRUE(this->server_->record_after_sound(sent + samples_of_ms(250))) << this->server_->failure();
        return this->heard_on_every_channel({reference.samples}, pauses::anywhere);
    }
};

// Ctrl-Z in the middle of a sending, "fg" after a while: every sample is heard once and in
// order, with silence where the tool was stopped.
class StoppedByTheTerminal : public StoppedThroughServer<std::tuple<route, stopped_sending>> {};

TEST_P(StoppedByTheTerminal, ContinuesWithNothingLost)
{
    const auto& [r, s] = GetParam();
    start(r);
    if (IsSkipped() || HasFatalFailure()) return;
    const heard_as reference = reference_of(s);
    tool_process tool = start_job(reference.args, s.stdin_data);
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(500))) << server_->failure();
    signal_tool(tool, SIGTSTP);
    ASSERT_TRUE(wait_until_stopped(tool.pid)) << "the tool did not stop";
    std::this_thread::sleep_for(stop_length);
    signal_tool(tool, SIGCONT);
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(result.out, reference.out);
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(heard_with_pauses(reference));
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedByTheTerminal,
                         testing::Combine(testing::ValuesIn(and_desktops(routes_on_sinks())),
                                          testing::ValuesIn(stopped_sendings)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

class StoppedWhileWaitingForALine : public StoppedThroughServer<route> {};

// Stopped while it waits for the next line of standard input: the read goes on once it
// continues, and the next line is heard whole.
TEST_P(StoppedWhileWaitingForALine, ReadsAndSendsTheNextLine)
{
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::string> args = {"-w", "40", "-e", "-I", "-c"};
    const heard_as reference = reference_of({"", args, "E E\nTT\n", {}});
    tool_process tool = start_job(args, "E E\n");
    ASSERT_TRUE(read_output_until(tool, "E E\n", guard_msec));
    signal_tool(tool, SIGTSTP);
    ASSERT_TRUE(wait_until_stopped(tool.pid)) << "the tool did not stop";
    std::this_thread::sleep_for(stop_length);
    signal_tool(tool, SIGCONT);
    ASSERT_TRUE(write_to_tool(tool, "TT\n"));
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(result.out, reference.out);
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(heard_with_pauses(reference));
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedWhileWaitingForALine, testing::ValuesIn(routes()),
                         [](const auto& info) { return info.param.name; });

// A stop that the tool cannot catch: SIGSTOP of the tool, or of the sound server. Where the
// server then drops what it is handed, the run says so and fails; where nothing is lost, a
// stopped tool succeeds, and a stalled server may be reported as such (whether its sound
// comes through depends on the server). So may a stopped tool through OpenAL Soft's ALSA
// backend, which tells no latency after an underrun: on a sink that rewinds, ALSA loses a few
// milliseconds as it starts again, with the same readings. Never sound lost and exit status 0.
enum class stopped_process { tool, server };

class StoppedWithoutWarning : public StoppedThroughServer<std::tuple<route, stopped_process>> {};

TEST_P(StoppedWithoutWarning, DroppedSoundIsReported)
{
    const auto& [r, stopped] = GetParam();
    start(r);
    if (IsSkipped() || HasFatalFailure()) return;
    const heard_as reference = reference_of({"", {"-f", "440", "-t", "2500", "-g", "0"}, "", {}});
    tool_process tool = start_job(reference.args, "");
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(500))) << server_->failure();
    if (stopped == stopped_process::tool) {
        signal_tool(tool, SIGSTOP);
        ASSERT_TRUE(wait_until_stopped(tool.pid)) << "the tool did not stop";
    } else {
        server_->stall_server(true);
    }
    std::this_thread::sleep_for(stop_length);
    if (stopped == stopped_process::tool) {
        signal_tool(tool, SIGCONT);
    } else {
        server_->stall_server(false);
    }
    const tool_result result = finish_tool(tool, guard_msec);
    const testing::AssertionResult whole = heard_with_pauses(reference);
    RecordProperty("heard", whole ? "whole" : whole.message());
    const std::string report = own_lines(result.err);
    // OpenAL Soft's own PipeWire route holds no more than a cycle and tells no lost connection:
    // a server that stands still longer than any cycle is taken for gone.
    const bool taken_for_gone = r.client == client_route::pipewire && stopped == stopped_process::server;
    if (!whole && taken_for_gone) {
        EXPECT_EQ(result.out, reference.out + no_device);
        EXPECT_EQ(report, "");
        EXPECT_EQ(result.exit_status, 1);
    } else if (!whole) {
        EXPECT_TRUE(report == sound_lost || report == sound_stalled) << "sound was lost: " << whole.message() << "\n"
                                                                     << report;
        EXPECT_EQ(result.exit_status, 1);
    } else if (report.empty() || (stopped == stopped_process::tool && r.client != client_route::alsa)) {
        EXPECT_EQ(report, "");
        EXPECT_EQ(result.exit_status, 0);
    } else {
        EXPECT_EQ(report, stopped == stopped_process::tool ? sound_lost : sound_stalled);
        EXPECT_EQ(result.exit_status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedWithoutWarning,
                         testing::Combine(testing::ValuesIn(and_desktops(routes_on_sinks())),
                                          testing::Values(stopped_process::tool, stopped_process::server)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == stopped_process::tool ? "_Tool" : "_Server");
                         });

// ---- Interrupted while the server stalls ----------------------------------------------------

// A stalled server holds the device calls that wait on it (opening the device, releasing it):
// an interrupting signal still ends the run at once, by that signal, the .wav file finished.
enum class stall_point { before_the_run, during_a_tone, in_the_closing_phase };

struct stalled_state {
    const char* name;
    stall_point point;
    std::vector<std::string> args;  // "FILE" stands for the .wav file's path
};

void PrintTo(const stalled_state& s, std::ostream* os)
{
    *os << s.name;
}

const stalled_state stalled_states[] = {
    // The device is opened also for a file.
    {"BeforeTheRun", stall_point::before_the_run, {"-o", "FILE", "-t", "100"}},
    {"DuringATone", stall_point::during_a_tone, {"-f", "440", "-t", "3000"}},
    // A line into the file; the end of the input then ends the run, which releases the device.
    {"InTheClosingPhase", stall_point::in_the_closing_phase, {"-o", "FILE", "-e", "-I", "-c"}},
};

// How soon the run must end after the signal: only a guard against a hang (the benchmark
// measures the real figure).
constexpr int prompt_end_msec = 1000;

class InterruptedWhileStalled : public StoppedThroughServer<std::tuple<route, stalled_state, int>> {};

TEST_P(InterruptedWhileStalled, EndsAtOnceByTheSignal)
{
    const auto& [r, state, signo] = GetParam();
    start(r);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string file = temp_dir() + "/out.wav";
    std::vector<std::string> args = state.args;
    for (auto& arg : args) {
        if (arg == "FILE") arg = file;
    }
    if (state.point == stall_point::before_the_run) server_->stall_server(true);
    tool_process tool = start_job(args, "");
    wait_until_catching(tool.pid, signo);
    if (state.point == stall_point::during_a_tone) {
        ASSERT_TRUE(server_->record_after_sound(samples_of_ms(500))) << server_->failure();
        server_->stall_server(true);
    }
    if (state.point == stall_point::in_the_closing_phase) {
        ASSERT_TRUE(write_to_tool(tool, "E\n"));
        ASSERT_TRUE(read_output_until(tool, "E\n", guard_msec));
        server_->stall_server(true);
        close(tool.to_stdin);
        tool.to_stdin = -1;
    }
    // Into the device call, or the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (state.point == stall_point::in_the_closing_phase && ended_within(tool, 0)) {
        // The server let the device go without waiting: there was nothing to interrupt.
        EXPECT_EQ(finish_tool(tool).exit_status, 0);
        return;
    }
    signal_tool(tool, signo);
    EXPECT_TRUE(ended_within(tool, prompt_end_msec)) << "still running " << prompt_end_msec << " ms after the signal";
    const tool_result result = finish_tool(tool);
    EXPECT_EQ(result.exit_status, 128 + signo) << "not ended by the signal";
    EXPECT_EQ(result.out, state.point == stall_point::in_the_closing_phase ? "E\n" : "");
    if (args.front() == "-o") {
        const std::string bytes = read_file(file);
        ASSERT_GE(bytes.size(), wave_header_size);
        const auto header = encode_wave_header(header_for_length(bytes.size()));
        EXPECT_EQ(bytes.substr(0, wave_header_size), std::string(header.begin(), header.end()))
            << "the header does not describe the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, InterruptedWhileStalled,
                         testing::Combine(testing::ValuesIn(routes()), testing::ValuesIn(stalled_states),
                                          testing::Values(SIGINT, SIGTERM)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name +
                                    (std::get<2>(info.param) == SIGINT ? "_SIGINT" : "_SIGTERM");
                         });

}  // namespace

// ---- Stopped at any moment, for however long ----------------------------------------------

namespace {

// How the run is stopped: by the terminal (Ctrl-Z, which the tool sees coming), by SIGSTOP
// (which it does not), or its sound server is.
enum class stopper { terminal, sigstop, server };

struct stop_moment {
    const char* name;
    stopper by;
    std::vector<std::string> args;
    int heard_msec;   // the stop comes once this much of the sound has been heard
    int length_msec;  // and lasts this long
};

void PrintTo(const stop_moment& m, std::ostream* os)
{
    *os << m.name;
}

// A 300 ms tone is stopped once 270 ms of it have been heard: its source has played, and the
// device plays out what it holds while the tool waits for the end.
const std::vector<std::string> long_tone = {"-f", "600", "-t", "1500", "-g", "0", "-r", "2"};
const std::vector<std::string> short_tone = {"-f", "600", "-t", "300", "-g", "0"};
const stop_moment stop_moments[] = {
    {"CtrlZInTheMiddle", stopper::terminal, long_tone, 700, 300},
    // Continued at once, before the tool has paused its sound and stopped: it plays on.
    {"CtrlZContinuedAtOnce", stopper::terminal, long_tone, 700, 0},
    {"CtrlZInThePlayOut", stopper::terminal, short_tone, 270, 300},
    {"CtrlZJustBeforeTheEnd", stopper::terminal, long_tone, 2950, 300},
    // About as long as what the device holds (100 to 200 ms on these routes): a stop that ends
    // within a few milliseconds after the server ran dry loses them, and the latency read before
    // the stop does not show it (PulseAudio: lost without a report in about half of the runs).
    {"StoppedFor100ms", stopper::sigstop, long_tone, 600, 100},
    {"StoppedFor200ms", stopper::sigstop, long_tone, 700, 200},
    {"StoppedFor2s", stopper::sigstop, long_tone, 700, 2000},
    {"ServerStoppedFor200msMidTone", stopper::server, long_tone, 700, 200},
    {"ServerStoppedFor500msInThePlayOut", stopper::server, short_tone, 270, 500},
};

class StoppedAtAnyMoment : public StoppedThroughServer<std::tuple<route, stop_moment>> {};

// A stop that the tool sees coming loses nothing; any other either loses nothing or is reported
// (exit status 1 and its line), never exit status 0 with sound missing.
TEST_P(StoppedAtAnyMoment, HeardWholeOrReported)
{
    const auto& [r, m] = GetParam();
    // Through the ALSA route to a sink that rewinds, a SIGSTOP's loss is told from a run that
    // lost nothing by a few milliseconds of the heard point's fall against the time the server
    // had nothing to play (the recovery from its underrun drops about 10 ms, and the heard point
    // falls as if the server waited). The instrumented tool on a machine busy with the other
    // tests resumes its mixer milliseconds after its continuation, beyond that margin: it lost
    // sound untold in three runs of the whole suite. The normal build runs these rows.
    if (address_sanitizer && r.client == client_route::alsa && r.settings.rewinds && m.by == stopper::sigstop)
        GTEST_SKIP() << "the instrumented tool's timing cannot keep the margin of these rows";
    start(r);
    if (IsSkipped() || HasFatalFailure()) return;
    const heard_as reference = reference_of({"", m.args, "", {}});
    tool_process tool = start_job(reference.args, "");
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(std::uint64_t(m.heard_msec)))) << server_->failure();
    switch (m.by) {
    case stopper::terminal: signal_tool(tool, SIGTSTP); break;
    case stopper::sigstop: signal_tool(tool, SIGSTOP); break;
    case stopper::server: server_->stall_server(true); break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m.length_msec));
    if (m.by == stopper::server) {
        server_->stall_server(false);
    } else {
        signal_tool(tool, SIGCONT);
    }
    const auto continued = std::chrono::steady_clock::now();
    const tool_result result = finish_tool(tool, guard_msec);
    // What was left of the sound, and a second: a run that waits seconds longer waits wrongly.
    const auto left = std::chrono::milliseconds(reference.samples.size() * 1000 / sample_rate -
                                                std::size_t(m.heard_msec));
    EXPECT_LT(std::chrono::steady_clock::now() - continued, left + std::chrono::seconds(1)) << "ended late";
    const testing::AssertionResult whole = heard_with_pauses(reference, std::chrono::milliseconds(m.length_msec));
    RecordProperty("heard", whole ? "whole" : whole.message());
    const std::string report = own_lines(result.err);
    EXPECT_EQ(result.out, reference.out);
    if (m.by == stopper::terminal || (whole && report.empty())) {
        EXPECT_TRUE(whole);
        EXPECT_EQ(report, "");
        EXPECT_EQ(result.exit_status, 0);
    } else {
        EXPECT_TRUE(report == sound_lost || report == sound_stalled) << "sound missing: " << whole.message() << "\n"
                                                                     << report;
        EXPECT_EQ(result.exit_status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedAtAnyMoment,
                         testing::Combine(testing::ValuesIn(and_desktops(routes_on_sinks())),
                                          testing::ValuesIn(stop_moments)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

class ContinuedWithoutAStop : public StoppedThroughServer<route> {};

// SIGCONT without a stop (a shell's "bg" of a running job, or a script's kill -CONT): nothing
// happened to the sound, and nothing is reported.
TEST_P(ContinuedWithoutAStop, NothingIsReported)
{
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    const heard_as reference = reference_of({"", long_tone, "", {}});
    tool_process tool = start_job(reference.args, "");
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(500))) << server_->failure();
    for (int k = 0; k < 5; ++k) {
        signal_tool(tool, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_TRUE(server_->record_after_sound(reference.samples.size() + samples_of_ms(250))) << server_->failure();
    EXPECT_TRUE(played_exactly(server_->recorded(), reference.samples));
}

INSTANTIATE_TEST_SUITE_P(Servers, ContinuedWithoutAStop, testing::ValuesIn(routes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// ---- Servers as their users have them -----------------------------------------------------

namespace {

// A server with its own settings, reached by OpenAL Soft with its own periods: PulseAudio's null
// sink as it is by default (it mixes ahead and rewinds), and PipeWire clocked in cycles from 256
// to 8192 frames (its default is 1024 at most 2048 at least; desktops raise it for power).
struct server_setup {
    const char* name;
    server_kind kind;
    server_settings settings;
};

const server_setup server_setups[] = {
    {"PulseAudioThatRewinds", server_kind::pulseaudio, {.rewinds = true, .openal_periods = true}},
    {"PipeWireInCyclesOf256", server_kind::pipewire, {.quantum = 256, .openal_periods = true}},
    {"PipeWireInCyclesOf1024", server_kind::pipewire, {.quantum = 1024, .openal_periods = true}},
    {"PipeWireInCyclesOf4096", server_kind::pipewire, {.quantum = 4096, .openal_periods = true}},
    {"PipeWireInCyclesOf8192", server_kind::pipewire, {.quantum = 8192, .openal_periods = true}},
};

void PrintTo(const server_setup& s, std::ostream* os)
{
    *os << s.name;
}

// Each setup by every route to its kind of server.
std::vector<std::tuple<server_setup, route>> setups_and_routes()
{
    std::vector<std::tuple<server_setup, route>> all;
    for (const server_setup& s : server_setups) {
        for (const route& r : routes()) {
            if (r.kind == s.kind) all.emplace_back(s, r);
        }
    }
    return all;
}

class ServersAsUsersHaveThem : public ThroughServer<std::tuple<server_setup, route>> {};

// A plain run is heard whole, its start included, and nothing is reported.
TEST_P(ServersAsUsersHaveThem, PlainRunIsHeardWhole)
{
    const auto& [setup, r] = GetParam();
    start(r, setup.settings);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::string> args = {"-f", "600", "-t", "1500", "-g", "0"};
    const capture_result reference = capture_file(args);
    ASSERT_EQ(reference.tool.exit_status, 0);
    tool_result played = run_tool(args, client());
    if (stream_refused(played)) played = run_tool(args, client());
    EXPECT_EQ(own_lines(played.err), "");
    EXPECT_EQ(played.exit_status, 0);
    ASSERT_TRUE(server_->record_after_sound(reference.samples.size() + samples_of_ms(250))) << server_->failure();
    EXPECT_TRUE(played_exactly(server_->recorded(), reference.samples));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServersAsUsersHaveThem, testing::ValuesIn(setups_and_routes()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
});

}  // namespace

// ---- Each note shown as it is heard -------------------------------------------------------

namespace {

// The tokens of a melody and where each begins in its sound, worked out by hand at 120 quarter
// notes a minute and the gap of 50 ms: "c5e" 250 ms, "r" a quarter less the gap, 450 ms, "e5q."
// 750 ms, "rs" 125 ms, "g5s" 125 ms, "c6h" 1000 ms.
const std::vector<std::string> melody_tokens = {"c5e", "r", "e5q.", "rs", "g5s", "c6h"};
const std::vector<int> melody_onsets_msec = {0, 250, 700, 1450, 1575, 1700};

std::string joined_tokens(const std::vector<std::string>& tokens)
{
    std::string text;
    for (const std::string& token : tokens) text += (text.empty() ? "" : " ") + token;
    return text;
}

std::string echoed(const std::vector<std::string>& tokens)
{
    std::string out;
    for (const std::string& token : tokens) out += "[" + token + "]\n";
    return out;
}

// How far a token's line may come from the moment its note is heard: loose enough for a busy
// machine and the recorder's own delay, tight enough to tell a line written as its note was
// queued, up to three seconds ahead of the sound.
constexpr auto shown_within = std::chrono::milliseconds(250);

class NoteDisplay : public ThroughServer<route> {};

// Each token's line appears on standard output when its note (or rest) begins to sound.
TEST_P(NoteDisplay, EachTokenIsWrittenAsItsNoteIsHeard)
{
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::string> args = {"-b", "120", "-m", joined_tokens(melody_tokens)};
    const capture_result reference = capture_file(args);
    ASSERT_EQ(reference.tool.out, echoed(melody_tokens));
    tool_process tool = start_tool(args, client());
    const auto shown = read_lines_timed(tool, melody_tokens.size(), guard_msec);
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(result.out, echoed(melody_tokens));
    EXPECT_EQ(own_lines(result.err), "");
    ASSERT_EQ(shown.size(), melody_tokens.size());
    ASSERT_TRUE(server_->record_after_sound(reference.samples.size() + samples_of_ms(250))) << server_->failure();
    // The recording grows in real time: its sample i was heard when the recording had i + 1.
    const auto read_at = std::chrono::steady_clock::now();
    const std::vector<std::int16_t> recorded = server_->recorded();
    ASSERT_TRUE(heard_on_every_channel({reference.samples}));
    const std::size_t rate = server_->rate();
    const std::size_t start = first_sound(recorded) - first_sound(reference.samples) * rate / sample_rate;
    for (std::size_t k = 0; k < melody_tokens.size(); ++k) {
        const std::size_t onset = start + std::size_t(melody_onsets_msec[k]) * rate / 1000;
        const auto heard = read_at - std::chrono::microseconds((recorded.size() - onset) * 1000000 / rate);
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(shown[k] - heard);
        EXPECT_LT(std::chrono::abs(late), shown_within)
            << "[" << melody_tokens[k] << "] written " << late.count() << " ms after its note was heard";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, NoteDisplay, testing::ValuesIn(and_desktops(routes())),
                         [](const auto& info) { return info.param.name; });

class NoteDisplayFailingToken : public ThroughServer<route> {};

// A token that fails is written, and so is every token before it, though their notes are never
// heard (the run ends without playing what it had not yet handed over); then the error line.
TEST_P(NoteDisplayFailingToken, EveryTokenUpToItThenTheError)
{
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    const tool_result result = run_tool({"-b", "120", "-m", "c5e e5q x4q g5q"}, client());
    EXPECT_EQ(result.out, "[c5e]\n[e5q]\n[x4q]\nError: SE_INVALID_NOTE\n");
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, NoteDisplayFailingToken, testing::ValuesIn(routes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// ---- A background job that writes to its terminal -----------------------------------------

namespace {

// A terminal (a pseudo-terminal) with "stty tostop" set: a background job that writes to it is
// stopped by SIGTTOU.
struct stopping_terminal {
    int master = -1;
    std::string path;

    stopping_terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios modes {};
        if (slave < 0 || tcgetattr(slave, &modes) != 0) return;
        modes.c_lflag |= TOSTOP;
        modes.c_oflag &= ~tcflag_t(OPOST);  // lines as written
        tcsetattr(slave, TCSANOW, &modes);
        close(slave);
    }
    ~stopping_terminal()
    {
        if (master >= 0) close(master);
    }
    stopping_terminal(const stopping_terminal&) = delete;
    stopping_terminal& operator=(const stopping_terminal&) = delete;

    // What the tool wrote to it so far.
    std::string written() const
    {
        std::string text;
        pollfd ready {master, POLLIN, 0};
        char chunk[4096];
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, std::size_t(n));
        }
        return text;
    }
};

class BackgroundJob : public ThroughServer<route> {};

// Ctrl-Z, "bg" and "fg" with "stty tostop": the job stops at its first token, with the sound
// paused, and goes on where it stopped in the foreground: every sample heard once and in order.
TEST_P(BackgroundJob, StoppedByItsTerminalLosesNothing)
{
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::string> args = {"-b", "240", "-m", "c5q d5q e5q f5q g5q a5q"};
    const capture_result reference = capture_file(args);
    stopping_terminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    tool_options options;
    options.controlling_terminal = terminal.path;
    options.in_background = true;
    options.stdout_file = terminal.path;
    tool_process tool = start_tool(args, client(options));
    ASSERT_GT(tool.job, 0);
    ASSERT_TRUE(wait_until_stopped(tool.job)) << "the tool did not stop at its first token";
    std::this_thread::sleep_for(stop_length);
    bring_to_foreground(tool);
    const tool_result result = finish_tool(tool, guard_msec);
    EXPECT_EQ(terminal.written(), reference.tool.out);
    EXPECT_EQ(own_lines(result.err), "");
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_TRUE(server_->record_after_sound(std::max(reference.samples.size(), heard_so_far()) + samples_of_ms(250)))
        << server_->failure();
    EXPECT_TRUE(heard_on_every_channel({reference.samples}, pauses::anywhere));
}

// The job stops at its first note's onset, within the first milliseconds of its fade-in: on a
// sink at another rate, the comparison cannot place a pause there within a few samples (its
// samples are a hundredth of the tone's peak), so the job runs on the sinks at the tool's rate.
std::vector<route> at_the_tools_rate(const std::vector<route>& routes)
{
    std::vector<route> kept;
    std::copy_if(routes.begin(), routes.end(), std::back_inserter(kept),
                 [](const route& r) { return r.settings.rate == sample_rate && !r.settings.pipewire_defaults; });
    return kept;
}

INSTANTIATE_TEST_SUITE_P(Servers, BackgroundJob, testing::ValuesIn(at_the_tools_rate(and_desktops(routes()))),
                         [](const auto& info) { return info.param.name; });

// ---- What a desktop does while a sound plays ------------------------------------------------

namespace {

// What a desktop does to a stream that plays, through the server's own tools: each on a second
// sink ("two", recorded as well) beside the server's own, the tool's stream allowed to move.
enum class desktop_event { moved, default_sink_changed, sink_unloaded, sink_suspended };

struct desktop_case {
    const char* name;
    desktop_event event;
};

const desktop_case desktop_cases[] = {
    {"MovedToAnotherSink", desktop_event::moved},
    {"DefaultSinkChanged", desktop_event::default_sink_changed},
    {"SinkUnloaded", desktop_event::sink_unloaded},
    {"SinkSuspendedFor1s", desktop_event::sink_suspended},
};

void PrintTo(const desktop_case& c, std::ostream* os)
{
    *os << c.name;
}

class DesktopWhilePlaying : public ThroughServer<std::tuple<route, desktop_case>> {
protected:
    bool act(desktop_event event)
    {
        switch (event) {
        case desktop_event::moved: return server_->move_stream_to("two");
        case desktop_event::default_sink_changed: return server_->set_default_sink("two");
        case desktop_event::sink_unloaded: return server_->unload_sink(first_sink);
        case desktop_event::sink_suspended:
            if (!server_->suspend_sink(first_sink, true)) return false;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return server_->suspend_sink(first_sink, false);
        }
        return false;
    }
};

// Every sample heard once and in order across the two sinks (what the first did not play, the
// second did), with nothing said; or, where some was lost or heard twice, the loss reported.
// Never sound missing with exit status 0, and never a report where nothing was lost, but one
// case: PulseAudio's own events do not tell a move that lost nothing from one that did, and a
// move is reported. On a sink that rewinds, as PulseAudio makes every sink by default, a move
// loses sound or plays some twice every time; on the tests' own, which does not rewind, a stream
// moved (by the desktop, by a new default sink, or as its sink goes) may come through whole.
TEST_P(DesktopWhilePlaying, HeardWholeOrReported)
{
    const auto& [r, c] = GetParam();
    if (r.kind == server_kind::pipewire && r.client != client_route::pipewire &&
        c.event == desktop_event::sink_suspended)
        GTEST_SKIP() << "PipeWire's pulse server tells nothing of a suspended sink, and its stream reads as before";
    route moving = r;
    moving.settings.openal_allows_moves = true;
    start(moving);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_->add_sink("two")) << server_->failure();
    ASSERT_TRUE(server_->start_recording("two")) << server_->failure();
    // A tone whose samples do not repeat within it (600 Hz repeats every 147 samples, 600.37 Hz
    // every 100 s): where the second sink's sound begins says which sample it is.
    const std::vector<std::string> args = {"-f", "600.37", "-t", "2500", "-g", "0"};
    const capture_result reference = capture_file(args);
    ASSERT_EQ(reference.tool.exit_status, 0);
    tool_process tool = start_tool(args, client());
    ASSERT_TRUE(server_->record_after_sound(samples_of_ms(1000))) << server_->failure();
    ASSERT_TRUE(act(c.event)) << server_->failure();
    const tool_result result = finish_tool(tool, guard_msec);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::int16_t> across = server_->recorded(first_sink);
    const std::vector<std::int16_t> on_two = server_->recorded("two");
    across.insert(across.end(), on_two.begin(), on_two.end());
    const testing::AssertionResult whole = played_with_pauses(across, reference.samples);
    const std::string report = own_lines(result.err);
    const bool moved_on_pulseaudio = r.kind == server_kind::pulseaudio && c.event != desktop_event::sink_suspended;
    if (whole && !(moved_on_pulseaudio && !r.settings.rewinds && report == sound_stalled)) {
        EXPECT_EQ(report, "");
        EXPECT_EQ(result.exit_status, 0);
    } else {
        EXPECT_EQ(report, sound_stalled) << (whole ? std::string("heard whole")
                                                   : "sound was lost: " + std::string(whole.message()));
        EXPECT_EQ(result.exit_status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopWhilePlaying,
                         testing::Combine(testing::ValuesIn(routes_on_sinks()), testing::ValuesIn(desktop_cases)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

// ---- Under an address-space limit -----------------------------------------------------------

class UnderAddressSpaceLimit : public ThroughServer<route> {};

// Through a sound server the device's client library takes far more than the null device: under
// limits of 16 to 229 MiB libpulse found no device (SE_NO_DEVICE, although the server was there),
// or OpenAL Soft crashed creating the context on the device that did open. Each run sends all,
// or ends with SE_OUT_OF_MEMORY before it sent anything; its .wav file is finished either way.
TEST_P(UnderAddressSpaceLimit, SendsOrIsOutOfMemory)
{
    if (address_sanitizer) GTEST_SKIP() << "the instrumented tool cannot run under an address-space limit";
    start(GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string out = temp_dir() + "/out.wav";
    const std::uint64_t sent = samples_of_ms(70);
    for (std::uint64_t mib = 16; mib <= 384; mib += 16) {
        SCOPED_TRACE(mib);
        tool_options limited = client();
        limited.address_space_limit = mib << 20;
        const tool_result result = run_tool({"-o", out, "-t", "20"}, limited);
        ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 1) << "ended with " << result.exit_status;
        EXPECT_EQ(result.out, result.exit_status == 0 ? "" : "Error: SE_OUT_OF_MEMORY\n");
        const std::string bytes = read_file(out);
        const auto header = encode_wave_header(header_for_length(bytes.size()));
        EXPECT_EQ(bytes.substr(0, wave_header_size), std::string(header.begin(), header.end()));
        EXPECT_EQ(bytes.size(), wav_file_size(result.exit_status == 0 ? sent : 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, UnderAddressSpaceLimit, testing::ValuesIn(routes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
