// Whether the tool tells the truth about its sound when it or its sound server is stopped, when
// its input pauses, and through servers as users have them: each scenario runs RUNS times by
// every route (through private servers, as the server tests start them) and each run is counted
// by what was heard and what the tool said: heard whole and said nothing (right), heard whole
// and reported a loss (a false alarm), sound missing and reported (right), sound missing and
// nothing said (a silent loss, the one outcome that must not happen). "Missing" counts the
// samples of the same command's -o output that the recording of the server's sink lacks;
// silence may come between them. A run that ends later than its sound and a second is counted
// as late.
//
// Usage: stop_bench [RUNS [SCENARIO-SUBSTRING [ROUTE-SUBSTRING]]]   (bench/stop_bench.sh builds and runs it)
// With TRACE_DIR set, each run is made by the tool that records what its device did (traced_tweeq),
// and the record is kept in TRACE_DIR with what the recording showed.
// Not a test: nothing here fails on a figure.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "servers.h"
#include "support.h"

namespace {

enum class action { none, terminal_stop, sigstop, server_stall, continue_only };

// Something done to the tool or its server once this much of its sound has been recorded
// (pauses included), for this long.
struct event {
    action what;
    int heard_msec;
    int length_msec;
};

// A line of standard input, and how long the input pauses after it.
struct typed_line {
    std::string text;
    int pause_msec;
};

struct scenario {
    const char* name;
    std::vector<event> events;
    std::vector<std::string> args;
    server_settings settings;
    std::vector<typed_line> input;
};

const std::vector<std::string> three_seconds = {"-f", "600", "-t", "1500", "-g", "0", "-r", "2"};
const std::vector<std::string> five_seconds = {"-f", "600", "-t", "5000", "-g", "0"};
const std::vector<std::string> short_tone = {"-f", "600", "-t", "300", "-g", "0"};
constexpr server_settings rewinding {.rewinds = true, .openal_periods = true};

const scenario scenarios[] = {
    {"plain", {}, three_seconds, {}, {}},
    {"plain, servers' defaults", {}, three_seconds, rewinding, {}},
    {"plain, PipeWire in cycles of 256", {}, three_seconds, {.quantum = 256, .openal_periods = true}, {}},
    {"plain, PipeWire in cycles of 1024", {}, three_seconds, {.quantum = 1024, .openal_periods = true}, {}},
    {"plain, PipeWire in cycles of 4096", {}, three_seconds, {.quantum = 4096, .openal_periods = true}, {}},
    {"plain, PipeWire in cycles of 8192", {}, three_seconds, {.quantum = 8192, .openal_periods = true}, {}},
    {"SIGCONT x5 without a stop", {{action::continue_only, 500, 0}}, three_seconds, {}, {}},
    {"Ctrl-Z 0.3 s in the middle", {{action::terminal_stop, 700, 300}}, three_seconds, {}, {}},
    {"Ctrl-Z 1.5 s in the middle", {{action::terminal_stop, 500, 1500}}, three_seconds, {}, {}},
    {"Ctrl-Z 1 s at 1.5 s, sink that rewinds", {{action::terminal_stop, 1500, 1000}}, five_seconds, rewinding, {}},
    {"Ctrl-Z twice, sink that rewinds",
     {{action::terminal_stop, 1000, 500}, {action::terminal_stop, 2500, 500}},
     five_seconds,
     rewinding,
     {}},
    {"Ctrl-Z 0.3 s in the play-out", {{action::terminal_stop, 270, 300}}, short_tone, {}, {}},
    {"Ctrl-Z 0.3 s in the play-out, sink that rewinds", {{action::terminal_stop, 270, 300}}, short_tone, rewinding, {}},
    {"SIGSTOP 0.1 s", {{action::sigstop, 700, 100}}, three_seconds, {}, {}},
    {"SIGSTOP 0.2 s", {{action::sigstop, 700, 200}}, three_seconds, {}, {}},
    {"SIGSTOP 2 s", {{action::sigstop, 700, 2000}}, three_seconds, {}, {}},
    {"SIGSTOP 0.2 s, sink that rewinds", {{action::sigstop, 700, 200}}, three_seconds, rewinding, {}},
    {"SIGSTOP 0.2 s, sink that rewinds, the tests' periods",
     {{action::sigstop, 700, 200}},
     three_seconds,
     {.rewinds = true},
     {}},
    {"server stopped 0.2 s", {{action::server_stall, 700, 200}}, three_seconds, {}, {}},
    {"server stopped 1.5 s", {{action::server_stall, 700, 1500}}, three_seconds, {}, {}},
    {"server stopped 0.5 s in the play-out", {{action::server_stall, 270, 500}}, short_tone, {}, {}},
    {"server stopped 0.2 s, sink that rewinds", {{action::server_stall, 700, 200}}, three_seconds, rewinding, {}},
    {"server stopped 0.2 s, sink that rewinds, the tests' periods",
     {{action::server_stall, 700, 200}},
     three_seconds,
     {.rewinds = true},
     {}},
    {"typed Morse lines 3 s apart", {}, {"-w", "40", "-I", "-c"}, {}, {{"E E\n", 3000}, {"TT\n", 0}}},
    {"typed Morse line, input ends 3 s later", {}, {"-w", "40", "-I", "-c"}, {}, {{"E\n", 3000}}},
    {"typed notes 1 s apart", {}, {"-b", "240", "-I", "-m"}, {}, {{"c4q\n", 1000}, {"d4q\n", 1000}}},
    {"melody with rests of 2 s", {}, {"-b", "120", "-m", "c5q rw c5q"}, {}, {}},
    {"tones with gaps of 2.5 s", {}, {"-f", "700", "-t", "200", "-g", "2500", "-r", "2"}, {}, {}},
};

struct route {
    const char* name;
    server_kind kind;
    client_route client;
};

std::vector<route> all_routes()
{
    std::vector<route> r = {{"PulseAudio", server_kind::pulseaudio, client_route::pulse},
                            {"PipeWire (pulse)", server_kind::pipewire, client_route::pulse},
                            {"ALSA to PulseAudio", server_kind::pulseaudio, client_route::alsa}};
    if (openal_has_pipewire_backend())
        r.push_back({"PipeWire (native)", server_kind::pipewire, client_route::pipewire});
    return r;
}

struct tally {
    int whole_quiet = 0, whole_reported = 0, lost_reported = 0, lost_quiet = 0, failed = 0, late = 0;
    std::size_t most_lost_quietly = 0;
};

std::string all_input(const scenario& s)
{
    std::string text;
    for (const typed_line& line : s.input) text += line.text;
    return text;
}

int input_pauses_msec(const scenario& s)
{
    int total = 0;
    for (const typed_line& line : s.input) total += line.pause_msec;
    return total;
}

int events_msec(const scenario& s)
{
    int total = 0;
    for (const event& e : s.events) total += e.length_msec;
    return total;
}

void act(const event& e, tool_process& tool, sound_server& server)
{
    const auto pause = std::chrono::milliseconds(e.length_msec);
    switch (e.what) {
    case action::none: break;
    case action::terminal_stop:
    case action::sigstop:
        signal_tool(tool, e.what == action::sigstop ? SIGSTOP : SIGTSTP);
        std::this_thread::sleep_for(pause);
        signal_tool(tool, SIGCONT);
        break;
    case action::server_stall:
        server.stall_server(true);
        std::this_thread::sleep_for(pause);
        server.stall_server(false);
        break;
    case action::continue_only:
        for (int k = 0; k < 5; ++k) {
            signal_tool(tool, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        break;
    }
}

// The system the run was made on, as /etc/os-release names it.
std::string system_name()
{
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) return line.substr(12);
    }
    return "unknown";
}

std::string safe_name(const std::string& name)
{
    std::string out;
    for (const char c : name) out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return out;
}

void run_once(const scenario& s, const route& r, const std::vector<std::int16_t>& reference, int run, tally& t)
{
    sound_server server(r.kind, s.settings);
    if (!server.ready() || !server.start_recording()) {
        ++t.failed;
        return;
    }
    tool_options options;
    options.own_process_group = true;
    const char* trace_dir = std::getenv("TRACE_DIR");
    std::string trace;
    if (trace_dir != nullptr) {
        trace = std::string(trace_dir) + "/" + safe_name(s.name) + "-" + safe_name(r.name) + "-" + std::to_string(run) +
                ".trace";
        options.program = {TRACED_TWEEQ, trace};
    }
    const auto started = std::chrono::steady_clock::now();
    tool_process tool = start_tool(s.args, server.client(r.client, options));
    for (const typed_line& line : s.input) {
        write_to_tool(tool, line.text);
        std::this_thread::sleep_for(std::chrono::milliseconds(line.pause_msec));
    }
    for (const event& e : s.events) {
        if (!server.record_after_sound(samples_of_ms(std::uint64_t(e.heard_msec)))) ++t.failed;
        act(e, tool, server);
    }
    const tool_result result = finish_tool(tool, 30000);
    const auto took = std::chrono::steady_clock::now() - started;
    const int sound_msec = int(reference.size() * 1000 / sample_rate);
    if (took > std::chrono::milliseconds(sound_msec + input_pauses_msec(s) + events_msec(s) + 1000)) ++t.late;
    server.record_after_sound(reference.size() +
                              samples_of_ms(std::uint64_t(events_msec(s) + input_pauses_msec(s)) + 300));
    const std::size_t missing = missing_samples(server.recorded(), reference);
    const bool reported = !own_lines(result.err).empty() || result.exit_status != 0;
    if (missing == 0) {
        ++(reported ? t.whole_reported : t.whole_quiet);
    } else if (reported) {
        ++t.lost_reported;
    } else {
        ++t.lost_quiet;
        t.most_lost_quietly = std::max(t.most_lost_quietly, missing);
    }
    if (!trace.empty() && std::getenv("KEEP_RECORDINGS") != nullptr) {
        const std::vector<std::int16_t> recorded = server.recorded();
        std::ofstream raw(trace + ".raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(recorded.data()), std::streamsize(recorded.size() * 2));
        std::ofstream ref(trace + ".ref", std::ios::binary);
        ref.write(reinterpret_cast<const char*>(reference.data()), std::streamsize(reference.size() * 2));
    }
    if (!trace.empty()) {
        std::ofstream out(trace, std::ios::app);
        out << "# scenario: " << s.name << "\n# route: " << r.name << "\n# system: " << system_name() << "\n";
        out << "# truth missing=" << missing << " reported=" << reported << " exit=" << result.exit_status
            << " took_ms=" << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " err=" << safe_name(own_lines(result.err)) << "\n";
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string only_route = argc > 3 ? argv[3] : "";
    std::printf("%-48s %-20s %5s %8s %12s %11s %14s %5s\n", "scenario", "route", "runs", "whole", "false alarm",
                "lost, told", "lost, SILENT", "late");
    // SHARD=k/n: only every n-th scenario from the k-th on, for runs side by side.
    int shard = 0, shards = 1;
    if (const char* given = std::getenv("SHARD"); given != nullptr) std::sscanf(given, "%d/%d", &shard, &shards);
    int index = 0;
    for (const scenario& s : scenarios) {
        if (index++ % shards != shard) continue;
        if (std::string(s.name).find(only) == std::string::npos) continue;
        tool_options reference_options;
        reference_options.stdin_data = all_input(s);
        const std::vector<std::int16_t> reference = capture_file(s.args, reference_options).samples;
        for (const route& r : all_routes()) {
            if (std::string(r.name).find(only_route) == std::string::npos) continue;
            if (!missing_server_packages(r.kind, r.client).empty()) continue;
            if (s.settings.quantum != 0 && r.kind != server_kind::pipewire) continue;
            if (s.settings.rewinds && r.kind != server_kind::pulseaudio) continue;
            tally t;
            for (int k = 0; k < runs; ++k) run_once(s, r, reference, k, t);
            std::printf("%-48s %-20s %5d %8d %12d %11d %7d (%4zu) %5d%s\n", s.name, r.name, runs, t.whole_quiet,
                        t.whole_reported, t.lost_reported, t.lost_quiet, t.most_lost_quietly, t.late,
                        t.failed > 0 ? (" servers failed: " + std::to_string(t.failed)).c_str() : "");
            std::fflush(stdout);
        }
    }
}
