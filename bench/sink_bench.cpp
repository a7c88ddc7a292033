// What a desktop's sink receives of the tool's sound: through private PulseAudio and PipeWire
// servers (as the server tests start them), each sink (stereo at 44100 and at 48000 Hz, 5.1 at
// 44100 Hz on PulseAudio, and PipeWire's own as it makes one by default) by every route, with
// the tests' OpenAL Soft configuration and with none, plays a full-scale tone of 1000 Hz for a
// second ("tweeq -f 1000 -t 1000 -g 0"), and sox's play plays the tool's own "-o" file of it on
// the same sink. Each channel of the sink's recording is measured against the file: whether it
// is the file sample for sample (at the tool's rate), its level against the file's in dB, and
// the tone's THD+N in dB. One table on standard output.
//
// Usage: sink_bench   (bench/sink_bench.sh builds and runs it)
// Not a test: nothing here fails on a figure. It fails (exit status 1) where a server, a route,
// the tool or sox's play could not play, so that a row is never measured on nothing.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "resampled.h"
#include "servers.h"
#include "sound.h"
#include "support.h"

namespace {

const std::vector<std::string> tone = {"-f", "1000", "-t", "1000", "-g", "0"};
constexpr double tone_hz = 1000;

struct sink {
    const char* name;
    int channels;
    unsigned rate;
    bool pipewire_defaults;
};

struct route {
    const char* name;
    client_route client;
};

struct server {
    const char* name;
    server_kind kind;
    std::vector<sink> sinks;
    std::vector<route> routes;
};

std::vector<server> servers()
{
    std::vector<route> pipewire_routes = {{"pulse", client_route::pulse}};
    if (openal_has_pipewire_backend()) pipewire_routes.push_back({"pipewire", client_route::pipewire});
    return {
        {"PulseAudio",
         server_kind::pulseaudio,
         {{"stereo 44100", 2, 44100, false}, {"stereo 48000", 2, 48000, false}, {"5.1 44100", 6, 44100, false}},
         {{"pulse", client_route::pulse}, {"alsa", client_route::alsa}}},
        {"PipeWire",
         server_kind::pipewire,
         {{"stereo 44100", 2, 44100, false},
          {"stereo 48000", 2, 48000, false},
          {"its own (float 48000)", 2, 48000, true}},
         pipewire_routes},
    };
}

const char* const channel_names[6] = {"FL", "FR", "RL", "RR", "FC", "LFE"};

int failures = 0;

void fail(const std::string& row, const std::string& why)
{
    std::fprintf(stderr, "sink_bench: %s: %s\n", row.c_str(), why.c_str());
    ++failures;
}

bool silent(const std::vector<std::int16_t>& samples)
{
    return first_sound(samples) == samples.size();
}

std::string figure(double value)
{
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A line of the table for each channel of the recording.
void print_channels(const std::string& row, const sound_server& s, const std::vector<std::int16_t>& file)
{
    const auto channels = s.recorded_channels();
    bool sounded = false;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::vector<std::int16_t>& heard = channels[c];
        const char* name = channels.size() == 1 ? "M" : channel_names[c];
        if (silent(heard)) {
            std::printf("%-64s %-4s %-7s %10s %10s\n", row.c_str(), name, "silent", "-", "-");
            continue;
        }
        sounded = true;
        const char* exact = s.rate() != sample_rate ? "-" : played_exactly(heard, file) ? "yes" : "no";
        std::printf("%-64s %-4s %-7s %10s %10s\n", row.c_str(), name, exact,
                    figure(level_difference_db(heard, s.rate(), file, sample_rate)).c_str(),
                    figure(thd_n_db(heard, s.rate(), tone_hz)).c_str());
    }
    if (!sounded) fail(row, "nothing was heard on any channel");
}

server_settings settings_of(const sink& k, bool unconfigured)
{
    return {.openal_unconfigured = unconfigured,
            .channels = k.channels,
            .rate = k.rate,
            .pipewire_defaults = k.pipewire_defaults};
}

// A fresh server with its recorder; nullptr (and a failure) where it could not start.
bool started(sound_server& s, const std::string& row)
{
    if (!s.ready() || !s.start_recording()) {
        fail(row, s.failure());
        return false;
    }
    return true;
}

void tool_row(const server& v, const sink& k, const route& r, bool unconfigured, const capture_result& file)
{
    const std::string row = std::string(v.name) + " | " + k.name + " | " + r.name + " | " +
                            (unconfigured ? "none" : "tests'") + " | tweeq";
    const std::string missing = missing_server_packages(v.kind, r.client);
    if (!missing.empty()) return fail(row, "not installed: " + missing);
    sound_server s(v.kind, settings_of(k, unconfigured));
    if (!started(s, row)) return;
    const tool_result played = run_tool(tone, s.client(r.client));
    if (played.exit_status != 0)
        return fail(row, "exit status " + std::to_string(played.exit_status) + ": " + played.err);
    if (!s.record_after_sound(file.samples.size() + samples_of_ms(250))) return fail(row, s.failure());
    print_channels(row, s, file.samples);
}

void sox_row(const server& v, const sink& k, const capture_result& file)
{
    const std::string row = std::string(v.name) + " | " + k.name + " | pulse | - | sox play";
    sound_server s(v.kind, settings_of(k, true));
    if (!started(s, row)) return;
    std::string said;
    if (!s.ask({"env", "AUDIODRIVER=pulseaudio", "AUDIODEV=" + first_sink, "play", "-q", file.path}, &said)) {
        return fail(row, "sox's play failed (sox and libsox-fmt-pulse: scripts/install-deps.sh --bench): " + said);
    }
    if (!s.record_after_sound(file.samples.size() + samples_of_ms(250))) return fail(row, s.failure());
    print_channels(row, s, file.samples);
}

}  // namespace

int main()
{
    const capture_result file = capture_file(tone);
    if (file.tool.exit_status != 0 || file.samples.empty()) {
        std::fprintf(stderr, "sink_bench: the tool wrote no file: %s\n", file.tool.err.c_str());
        return 1;
    }
    std::printf("%-64s %-4s %-7s %10s %10s\n", "server | sink | route | OpenAL config | player", "ch", "exact",
                "level dB", "THD+N dB");
    for (const server& v : servers()) {
        for (const sink& k : v.sinks) {
            for (const route& r : v.routes) {
                for (const bool unconfigured : {false, true}) tool_row(v, k, r, unconfigured, file);
            }
            sox_row(v, k, file);
        }
    }
    std::fflush(stdout);
    if (failures > 0) std::fprintf(stderr, "sink_bench: %d rows could not be measured\n", failures);
    return failures > 0 ? 1 : 0;
}
