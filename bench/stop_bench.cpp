// Whether the tool tells the truth about its sound when it or its sound server is stopped: each
// scenario runs RUNS times by every route (through private servers, as the server tests start
// them) and each run is counted by what was heard and what the tool said: heard whole and said
// nothing (right), heard whole and reported a loss (a false alarm), sound missing and reported
// (right), sound missing and nothing said (a silent loss, the one outcome that must not happen).
// "Missing" counts the samples of the same command's -o output that the recording of the
// server's sink lacks; silence may come between them.
//
// Usage: stop_bench [RUNS [SCENARIO-SUBSTRING]]   (bench/stop_bench.sh builds and runs it)
// Not a test: nothing here fails on a figure.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "servers.h"
#include "support.h"

namespace {

enum class action { none, terminal_stop, sigstop, server_stall, continue_only };

struct scenario {
    const char* name;
    action what;
    int heard_msec;   // the action comes once this much sound has been heard
    int length_msec;  // and lasts this long
    std::vector<std::string> args;
    server_settings settings;
};

const std::vector<std::string> three_seconds = {"-f", "600", "-t", "1500", "-g", "0", "-r", "2"};
const std::vector<std::string> short_tone = {"-f", "600", "-t", "300", "-g", "0"};

const scenario scenarios[] = {
    {"plain", action::none, 0, 0, three_seconds, {}},
    {"plain, servers' defaults", action::none, 0, 0, three_seconds, {.rewinds = true, .openal_periods = true}},
    {"plain, PipeWire in cycles of 8192", action::none, 0, 0, three_seconds, {.quantum = 8192, .openal_periods = true}},
    {"SIGCONT x5 without a stop", action::continue_only, 500, 0, three_seconds, {}},
    {"Ctrl-Z 0.3 s in the middle", action::terminal_stop, 700, 300, three_seconds, {}},
    {"Ctrl-Z 0.3 s in the play-out", action::terminal_stop, 270, 300, short_tone, {}},
    {"SIGSTOP 0.1 s", action::sigstop, 700, 100, three_seconds, {}},
    {"SIGSTOP 0.2 s", action::sigstop, 700, 200, three_seconds, {}},
    {"SIGSTOP 2 s", action::sigstop, 700, 2000, three_seconds, {}},
    {"server stopped 0.2 s", action::server_stall, 700, 200, three_seconds, {}},
    {"server stopped 0.5 s in the play-out", action::server_stall, 270, 500, short_tone, {}},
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

// Samples of `expected` that `recorded` lacks: silence in the recording may be a pause; where a
// sample differs, the recording is found again further on in `expected` (32 samples in a row).
std::size_t missing_samples(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected)
{
    std::size_t e = 0, missing = 0;
    for (std::size_t at = 0; at < recorded.size() && e < expected.size(); ++at) {
        if (recorded[at] == expected[e]) {
            ++e;
            continue;
        }
        if (recorded[at] == 0) continue;
        std::size_t k = e + 1;
        auto matches = [&](std::size_t from) {
            for (std::size_t j = 0; j < 32; ++j) {
                if (at + j >= recorded.size() || recorded[at + j] != expected[from + j]) return false;
            }
            return true;
        };
        while (k + 32 <= expected.size() && !matches(k)) ++k;
        if (k + 32 > expected.size()) return missing + expected.size() - e;
        missing += k - e;
        e = k + 1;
    }
    return missing + expected.size() - e;
}

struct tally {
    int whole_quiet = 0, whole_reported = 0, lost_reported = 0, lost_quiet = 0, failed = 0;
    std::size_t most_lost_quietly = 0;
};

void run_once(const scenario& s, const route& r, const std::vector<std::int16_t>& reference, tally& t)
{
    sound_server server(r.kind, s.settings);
    if (!server.ready() || !server.start_recording()) {
        ++t.failed;
        return;
    }
    tool_options options;
    options.own_process_group = true;
    tool_process tool = start_tool(s.args, server.client(r.client, options));
    if (s.what != action::none && !server.record_after_sound(samples_of_ms(std::uint64_t(s.heard_msec)))) {
        ++t.failed;
    }
    const auto pause = std::chrono::milliseconds(s.length_msec);
    switch (s.what) {
    case action::none: break;
    case action::terminal_stop:
    case action::sigstop:
        signal_tool(tool, s.what == action::sigstop ? SIGSTOP : SIGTSTP);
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
    const tool_result result = finish_tool(tool, 30000);
    server.record_after_sound(reference.size() + samples_of_ms(std::uint64_t(s.length_msec) + 300));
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
}

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string only = argc > 2 ? argv[2] : "";
    std::printf("%-38s %-20s %5s %12s %12s %12s %12s\n", "scenario", "route", "runs", "whole", "false alarm",
                "lost, told", "lost, SILENT");
    for (const scenario& s : scenarios) {
        if (std::string(s.name).find(only) == std::string::npos) continue;
        const std::vector<std::int16_t> reference = capture_file(s.args).samples;
        for (const route& r : all_routes()) {
            if (!missing_server_packages(r.kind, r.client).empty()) continue;
            if (s.settings.quantum != 0 && r.kind != server_kind::pipewire) continue;
            tally t;
            for (int k = 0; k < runs; ++k) run_once(s, r, reference, t);
            std::printf("%-38s %-20s %5d %12d %12d %12d %6d (%zu)%s\n", s.name, r.name, runs, t.whole_quiet,
                        t.whole_reported, t.lost_reported, t.lost_quiet, t.most_lost_quietly,
                        t.failed > 0 ? (" servers failed: " + std::to_string(t.failed)).c_str() : "");
            std::fflush(stdout);
        }
    }
}
