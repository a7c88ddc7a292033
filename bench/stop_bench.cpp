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
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "servers.h"
#include "support.h"

namespace {

enum class action {
    none,
    terminal_stop,
    sigstop,
    server_stall,
    continue_only,
    // What a desktop does (on the desktop sinks below, through pactl and pw-metadata): the stream
    // moved to the sink "two" (and, with a length, back again after it); the default sink set to
    // "two"; the stream's sink unloaded; the sink suspended for the length; PipeWire's cycle
    // forced to 4096 frames (and, with a length, released again after it); its graph forced to
    // 48000 Hz; the server killed; the stream's volume set to what it is and the other sink muted
    // and unmuted; a second client playing silence on the same sink for the length.
    move_stream,
    default_sink,
    unload_sink,
    suspend_sink,
    force_quantum,
    force_rate,
    kill_server,
    volume_and_mute,
    second_client,
};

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

// A desktop's sinks beside the server's own: "one", the default as the tool starts, and "two",
// both null sinks at the tool's rate loaded through pactl, each recorded from its monitor with
// every channel apart, and the server's own sink ("cap") recorded as well.
struct desktop_sinks {
    int channels = 0;     // 0: the server's own sink, as in the scenarios of stops and stalls
    bool rewinds = true;  // PulseAudio's sinks as they are by default
    // OpenAL Soft's configuration for the run, written over the server's: "" keeps the tests'.
    std::string openal;
    // The server resamples (a graph forced to another rate): the truth is then how much sound
    // the recordings hold, and their silences, not each sample.
    bool resampled = false;
};

struct scenario {
    const char* name;
    std::vector<event> events;
    std::vector<std::string> args;
    server_settings settings;
    std::vector<typed_line> input;
    desktop_sinks desktop;
};

const std::vector<std::string> three_seconds = {"-f", "600", "-t", "1500", "-g", "0", "-r", "2"};
const std::vector<std::string> five_seconds = {"-f", "600", "-t", "5000", "-g", "0"};
const std::vector<std::string> short_tone = {"-f", "600", "-t", "300", "-g", "0"};
constexpr server_settings rewinding {.rewinds = true, .openal_periods = true};
// A tone whose samples do not repeat within it (600 Hz repeats every 147 samples, 600.37 Hz every
// 100 s), so that where a recording takes up again says which sample it is.
const std::vector<std::string> five_second_sweep = {"-f", "600.37", "-t", "5000", "-g", "0"};
const std::string openal_stereo = openal_config("", "[pulse]\nspawn-server = false\nallow-moves = false\n", "stereo");
// OpenAL Soft's pulse backend letting the server move its stream, as 1.24 does by default.
const std::string openal_moves = openal_config("", "[pulse]\nspawn-server = false\nallow-moves = true\n");
const std::string openal_small_periods = openal_config("period_size = 256\nperiods = 2\n",
                                                       "[pulse]\nspawn-server = false\nallow-moves = false\n");
const desktop_sinks mono_sinks {.channels = 1, .rewinds = true, .openal = "", .resampled = false};
const desktop_sinks stereo_sinks {.channels = 2, .rewinds = true, .openal = openal_stereo, .resampled = false};
const desktop_sinks moving_sinks {.channels = 1, .rewinds = true, .openal = openal_moves, .resampled = false};

const scenario scenarios[] = {
    {"plain", {}, three_seconds, {}, {}, {}},
    {"plain, servers' defaults", {}, three_seconds, rewinding, {}, {}},
    {"plain, PipeWire in cycles of 256", {}, three_seconds, {.quantum = 256, .openal_periods = true}, {}, {}},
    {"plain, PipeWire in cycles of 1024", {}, three_seconds, {.quantum = 1024, .openal_periods = true}, {}, {}},
    {"plain, PipeWire in cycles of 4096", {}, three_seconds, {.quantum = 4096, .openal_periods = true}, {}, {}},
    {"plain, PipeWire in cycles of 8192", {}, three_seconds, {.quantum = 8192, .openal_periods = true}, {}, {}},
    {"SIGCONT x5 without a stop", {{action::continue_only, 500, 0}}, three_seconds, {}, {}, {}},
    {"Ctrl-Z 0.3 s in the middle", {{action::terminal_stop, 700, 300}}, three_seconds, {}, {}, {}},
    {"Ctrl-Z 1.5 s in the middle", {{action::terminal_stop, 500, 1500}}, three_seconds, {}, {}, {}},
    {"Ctrl-Z 1 s at 1.5 s, sink that rewinds", {{action::terminal_stop, 1500, 1000}}, five_seconds, rewinding, {}, {}},
    {"Ctrl-Z twice, sink that rewinds",
     {{action::terminal_stop, 1000, 500}, {action::terminal_stop, 2500, 500}},
     five_seconds,
     rewinding,
     {},
     {}},
    {"Ctrl-Z 0.3 s in the play-out", {{action::terminal_stop, 270, 300}}, short_tone, {}, {}, {}},
    {"Ctrl-Z 0.3 s in the play-out, sink that rewinds",
     {{action::terminal_stop, 270, 300}},
     short_tone,
     rewinding,
     {},
     {}},
    {"SIGSTOP 0.1 s", {{action::sigstop, 700, 100}}, three_seconds, {}, {}, {}},
    {"SIGSTOP 0.2 s", {{action::sigstop, 700, 200}}, three_seconds, {}, {}, {}},
    {"SIGSTOP 2 s", {{action::sigstop, 700, 2000}}, three_seconds, {}, {}, {}},
    {"SIGSTOP 0.2 s, sink that rewinds", {{action::sigstop, 700, 200}}, three_seconds, rewinding, {}, {}},
    {"SIGSTOP 0.2 s, sink that rewinds, the tests' periods",
     {{action::sigstop, 700, 200}},
     three_seconds,
     {.rewinds = true},
     {},
     {}},
    {"server stopped 0.2 s", {{action::server_stall, 700, 200}}, three_seconds, {}, {}, {}},
    {"server stopped 1.5 s", {{action::server_stall, 700, 1500}}, three_seconds, {}, {}, {}},
    {"server stopped 0.5 s in the play-out", {{action::server_stall, 270, 500}}, short_tone, {}, {}, {}},
    {"server stopped 0.2 s, sink that rewinds", {{action::server_stall, 700, 200}}, three_seconds, rewinding, {}, {}},
    {"server stopped 0.2 s, sink that rewinds, the tests' periods",
     {{action::server_stall, 700, 200}},
     three_seconds,
     {.rewinds = true},
     {},
     {}},
    {"typed Morse lines 3 s apart", {}, {"-w", "40", "-I", "-c"}, {}, {{"E E\n", 3000}, {"TT\n", 0}}, {}},
    {"typed Morse line, input ends 3 s later", {}, {"-w", "40", "-I", "-c"}, {}, {{"E\n", 3000}}, {}},
    {"typed notes 1 s apart", {}, {"-b", "240", "-I", "-m"}, {}, {{"c4q\n", 1000}, {"d4q\n", 1000}}, {}},
    {"melody with rests of 2 s", {}, {"-b", "120", "-m", "c5q rw c5q"}, {}, {}, {}},
    {"tones with gaps of 2.5 s", {}, {"-f", "700", "-t", "200", "-g", "2500", "-r", "2"}, {}, {}, {}},
    {"desktop: plain", {}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: plain, stereo", {}, five_second_sweep, {}, {}, stereo_sinks},
    {"desktop: moved", {{action::move_stream, 2000, 0}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: moved, moves allowed", {{action::move_stream, 2000, 0}}, five_second_sweep, {}, {}, moving_sinks},
    {"desktop: moved and back, moves allowed",
     {{action::move_stream, 1500, 1500}},
     five_second_sweep,
     {},
     {},
     moving_sinks},
    {"desktop: moved, moves allowed, stereo",
     {{action::move_stream, 2000, 0}},
     five_second_sweep,
     {},
     {},
     {.channels = 2,
      .rewinds = true,
      .openal = openal_config("", "[pulse]\nspawn-server = false\nallow-moves = true\n", "stereo"),
      .resampled = false}},
    {"desktop: default sink changed", {{action::default_sink, 2000, 0}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: default sink changed, moves allowed",
     {{action::default_sink, 2000, 0}},
     five_second_sweep,
     {},
     {},
     moving_sinks},
    {"desktop: sink unloaded", {{action::unload_sink, 2000, 0}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: sink unloaded, moves allowed",
     {{action::unload_sink, 2000, 0}},
     five_second_sweep,
     {},
     {},
     moving_sinks},
    {"desktop: sink suspended 1 s", {{action::suspend_sink, 2000, 1000}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: sink suspended 3 s", {{action::suspend_sink, 1000, 3000}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: sink suspended 5 s", {{action::suspend_sink, 1000, 5000}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: cycle forced to 4096", {{action::force_quantum, 2000, 0}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: cycle forced to 4096 and released",
     {{action::force_quantum, 2000, 1000}},
     five_second_sweep,
     {},
     {},
     mono_sinks},
    {"desktop: graph forced to 48000 Hz",
     {{action::force_rate, 2000, 0}},
     five_second_sweep,
     {},
     {},
     {.channels = 1, .rewinds = true, .openal = "", .resampled = true}},
    {"desktop: OpenAL Soft's periods of 256 x 2",
     {},
     five_second_sweep,
     {},
     {},
     {.channels = 1, .rewinds = true, .openal = openal_small_periods, .resampled = false}},
    {"desktop: server killed", {{action::kill_server, 2000, 0}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: volume and mute", {{action::volume_and_mute, 2000, 0}}, five_second_sweep, {}, {}, mono_sinks},
    {"desktop: a second client", {{action::second_client, 1500, 2000}}, five_second_sweep, {}, {}, mono_sinks},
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
    int whole_quiet = 0, whole_reported = 0, lost_reported = 0, lost_quiet = 0, failed = 0, late = 0, early = 0;
    std::size_t most_lost_quietly = 0;
    long long longest_to_tell = -1;  // from a server killed to the tool's end, in milliseconds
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
    default: break;  // the desktop's (act_on_desktop)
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

// PipeWire's graph alone has a cycle and a rate to force.
bool acts_on_the_graph(const scenario& s)
{
    return std::any_of(s.events.begin(), s.events.end(),
                       [](const event& e) { return e.what == action::force_quantum || e.what == action::force_rate; });
}

std::string trace_path(const scenario& s, const route& r, int run)
{
    const char* trace_dir = std::getenv("TRACE_DIR");
    if (trace_dir == nullptr) return "";
    return std::string(trace_dir) + "/" + safe_name(s.name) + "-" + safe_name(r.name) + "-" + std::to_string(run) +
           ".trace";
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
    const std::string trace = trace_path(s, r, run);
    if (!trace.empty()) options.program = {TRACED_TWEEQ, trace};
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

// ---- The desktop's sinks ------------------------------------------------------------------

// A client command of the server's (pactl, pw-metadata), run through its environment: what it
// printed.
std::string server_command(const sound_server& server, const std::vector<std::string>& args)
{
    tool_options options = server.client(client_route::pulse);
    options.program = {args.front()};
    return run_tool(std::vector<std::string>(args.begin() + 1, args.end()), options).out;
}

// A recorder of a sink's monitor into a file of its own, every channel interleaved.
struct recorder {
    std::string sink;
    std::string file;
    int pid = -1;
};

recorder start_recorder(const sound_server& server, const std::string& sink, int channels)
{
    recorder r {sink, server.dir() + "/" + sink + ".raw", -1};
    tool_options options = server.client(client_route::pulse);
    std::vector<std::string> env = options.env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<std::string> args = {"/usr/bin/parec", "--latency-msec=10",
                                     // PipeWire's session manager leaves it where it is.
                                     "--property=node.dont-reconnect=true", "--raw", "--format=s16le",
                                     "--rate=" + std::to_string(sample_rate), "--channels=" + std::to_string(channels),
                                     "-d", sink + ".monitor"};
    std::vector<char*> envp = pointers_to(env), argp = pointers_to(args);
    r.pid = fork();
    if (r.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = open(r.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        close_range(3, ~0U, 0);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return r;
}

void stop_recorder(recorder& r)
{
    if (r.pid <= 0) return;
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
    r.pid = -1;
}

// Each channel of what the recorder has delivered.
std::vector<std::vector<std::int16_t>> recorded_channels(const recorder& r, int channels)
{
    const std::vector<std::int16_t> all = samples_of(read_file(r.file));
    std::vector<std::vector<std::int16_t>> each(static_cast<std::size_t>(channels));
    for (std::size_t k = 0; k < all.size(); ++k) each[k % std::size_t(channels)].push_back(all[k]);
    return each;
}

// The desktop's two sinks, made the way a desktop has them, and recorded.
struct desktop {
    std::string module_one;
    std::vector<recorder> recorders;
    int channels = 1;
};

desktop set_up_desktop(sound_server& server, server_kind kind, const desktop_sinks& sinks)
{
    desktop d;
    d.channels = sinks.channels;
    // A default source of its own, as a desktop's microphone, so that the recorders stay on the
    // monitors they record when the default sink changes (the monitor of the default sink is
    // otherwise the default source, and a stream that records it follows it).
    server_command(server, kind == server_kind::pulseaudio
                               ? std::vector<std::string> {"/usr/bin/pactl", "load-module", "module-null-source",
                                                           "source_name=mic"}
                               : std::vector<std::string> {"/usr/bin/pactl", "load-module", "module-null-sink",
                                                           "sink_name=mic", "media.class=Audio/Source/Virtual"});
    server_command(server, {"/usr/bin/pactl", "set-default-source", "mic"});
    for (const char* name : {"one", "two"}) {
        const std::string index = server_command(
            server, {"/usr/bin/pactl", "load-module", "module-null-sink", std::string("sink_name=") + name,
                     "rate=" + std::to_string(sample_rate), "channels=" + std::to_string(sinks.channels),
                     "format=s16le", sinks.rewinds ? "" : "norewinds=1"});
        if (d.module_one.empty()) d.module_one = index.substr(0, index.find('\n'));
        d.recorders.push_back(start_recorder(server, name, sinks.channels));
    }
    // The server's own sink too: where a server moves a stream whose sink went away, or that it
    // takes elsewhere on its own; sound played there is heard, not lost.
    d.recorders.push_back(start_recorder(server, "cap", sinks.channels));
    server_command(server, {"/usr/bin/pactl", "set-default-sink", "one"});

    if (!sinks.openal.empty()) write_file(server.dir() + "/alsoft.conf", sinks.openal);
    // Until every recorder delivers: nothing played from then on is missed.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const recorder& r : d.recorders) {
        std::error_code ignored;
        while (std::filesystem::file_size(r.file, ignored) < 2 && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return d;
}

// How many samples the recordings hold from the first sound of any, for the timing of actions.
std::size_t heard_so_far(const desktop& d)
{
    std::size_t most = 0;
    for (const recorder& r : d.recorders) {
        const std::vector<std::int16_t> first = recorded_channels(r, d.channels).front();
        const std::size_t sound = first_sound(first);
        if (sound < first.size()) most = std::max(most, first.size() - sound);
    }
    return most;
}

bool wait_for_sound(const desktop& d, std::size_t samples)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (heard_so_far(d) < samples) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string first_word(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_first_of(" \t\n", start) - start);
}

std::string stream_index(const sound_server& server)
{
    return first_word(server_command(server, {"/usr/bin/pactl", "list", "short", "sink-inputs"}));
}

void pipewire_setting(const sound_server& server, const char* key, const std::string& value)
{
    server_command(server, {"/usr/bin/pw-metadata", "-n", "settings", "0", key, value});
}

// The time the server was killed, for how long the tool took to tell.
std::optional<std::chrono::steady_clock::time_point> killed_at;

void act_on_desktop(const event& e, const desktop& d, sound_server& server)
{
    const auto length = std::chrono::milliseconds(e.length_msec);
    const std::string pactl = "/usr/bin/pactl";
    switch (e.what) {
    case action::move_stream: {
        const std::string stream = stream_index(server);
        server_command(server, {pactl, "move-sink-input", stream, "two"});
        if (e.length_msec == 0) break;
        std::this_thread::sleep_for(length);
        server_command(server, {pactl, "move-sink-input", stream, "one"});
        break;
    }
    case action::default_sink: server_command(server, {pactl, "set-default-sink", "two"}); break;
    case action::unload_sink: server_command(server, {pactl, "unload-module", d.module_one}); break;
    case action::suspend_sink:
        server_command(server, {pactl, "suspend-sink", "one", "1"});
        std::this_thread::sleep_for(length);
        server_command(server, {pactl, "suspend-sink", "one", "0"});
        break;
    case action::force_quantum:
        pipewire_setting(server, "clock.force-quantum", "4096");
        if (e.length_msec == 0) break;
        std::this_thread::sleep_for(length);
        pipewire_setting(server, "clock.force-quantum", "0");
        break;
    case action::force_rate: pipewire_setting(server, "clock.force-rate", "48000"); break;
    case action::kill_server:
        killed_at = std::chrono::steady_clock::now();
        server.kill_server(SIGKILL);
        break;
    case action::volume_and_mute:
        server_command(server, {pactl, "set-sink-input-volume", stream_index(server), "100%"});
        server_command(server, {pactl, "set-sink-mute", "two", "1"});
        server_command(server, {pactl, "set-sink-mute", "two", "0"});
        break;
    case action::second_client: {
        const std::string silence = server.dir() + "/silence.wav";
        tool_options quiet;
        quiet.driver = "null";
        run_tool({"-o", silence, "-f", "0", "-t", std::to_string(e.length_msec), "-g", "0"}, quiet);
        server_command(server, {"/usr/bin/paplay", "-d", "one", silence});
        break;
    }
    default: break;
    }
}

// What the recordings hold of the reference: each of its samples heard how often, across the
// sinks, channel by channel. A recording is matched a run of samples at a time, wherever in
// the reference it goes on (the tone's samples do not repeat), so that a skip forward is a loss
// and a step back a sample heard twice.
struct heard_count {
    std::size_t missing = 0;
    std::size_t doubled = 0;
    bool last_heard = false;  // the reference's last sound is in the recordings
};

constexpr std::size_t run_length = 32;

std::uint64_t key_at(const std::vector<std::int16_t>& s, std::size_t at)
{
    std::uint64_t key = 0;
    for (std::size_t j = 0; j < 4; ++j) key = key << 16 | std::uint16_t(s[at + j]);
    return key;
}

using window_index = std::unordered_map<std::uint64_t, std::vector<std::size_t>>;

window_index index_of(const std::vector<std::int16_t>& reference)
{
    window_index index;
    for (std::size_t at = 0; at + run_length <= reference.size(); ++at) index[key_at(reference, at)].push_back(at);
    return index;
}

// Where in the reference the recording's run of samples at `at` is; of several, the one nearest
// to `near`.
std::optional<std::size_t> found_in(const std::vector<std::int16_t>& recorded, std::size_t at,
                                    const std::vector<std::int16_t>& reference, const window_index& index,
                                    std::size_t near)
{
    const auto candidates = index.find(key_at(recorded, at));
    if (candidates == index.end()) return std::nullopt;
    std::optional<std::size_t> best;
    const auto distance = [&](std::size_t p) { return p > near ? p - near : near - p; };
    for (const std::size_t p : candidates->second) {
        if (p + run_length > reference.size() ||
            !std::equal(recorded.begin() + std::ptrdiff_t(at), recorded.begin() + std::ptrdiff_t(at + run_length),
                        reference.begin() + std::ptrdiff_t(p)))
            continue;
        if (!best || distance(p) < distance(*best)) best = p;
    }
    return best;
}

void count_heard(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& reference,
                 const window_index& index, std::vector<int>& heard)
{
    std::size_t near = 0;  // where the reference goes on after the last run matched
    for (std::size_t at = 0; at + run_length <= recorded.size();) {
        const bool silent = std::all_of(recorded.begin() + std::ptrdiff_t(at),
                                        recorded.begin() + std::ptrdiff_t(at + run_length),
                                        [](std::int16_t v) { return v == 0; });
        const std::optional<std::size_t> p = silent ? std::nullopt : found_in(recorded, at, reference, index, near);
        if (!p) {
            ++at;
            continue;
        }
        std::size_t k = 0;
        while (at + k < recorded.size() && *p + k < reference.size() && recorded[at + k] == reference[*p + k])
            ++heard[*p + k++];
        at += k;
        near = *p + k;
    }
}

// Where the samples are resampled: how much sound the recordings hold against the reference,
// less their silences of a millisecond or more within the sound.
heard_count heard_resampled(const std::vector<std::vector<std::int16_t>>& listeners, std::size_t sound)
{
    constexpr std::size_t gap = sample_rate / 1000, slack = 64;
    std::size_t total = 0;
    bool any_sound = false;
    for (const auto& l : listeners) {
        const std::size_t from = first_sound(l);
        if (from == l.size()) continue;
        std::size_t to = l.size();
        while (to > from && l[to - 1] == 0) --to;
        std::size_t silent = 0, run = 0;
        for (std::size_t k = from; k < to; ++k) {
            run = l[k] == 0 ? run + 1 : 0;
            if (run == gap) silent += gap;
            if (run > gap) ++silent;
        }
        total += to - from - silent;
        any_sound = true;
    }
    heard_count c;
    c.missing = total + slack < sound ? sound - total : 0;
    c.doubled = total > sound + slack ? total - sound : 0;
    c.last_heard = any_sound;
    return c;
}

// Each channel of each sink, the sinks of one channel together.
heard_count heard_across(const desktop& d, const std::vector<std::int16_t>& reference, bool resampled)
{
    std::size_t first = first_sound(reference), last = reference.size();
    while (last > first && reference[last - 1] == 0) --last;
    heard_count worst;
    for (int c = 0; c < d.channels; ++c) {
        std::vector<std::vector<std::int16_t>> listeners;
        for (const recorder& r : d.recorders) listeners.push_back(recorded_channels(r, d.channels)[std::size_t(c)]);
        heard_count h;
        if (resampled) {
            h = heard_resampled(listeners, last - first);
        } else {
            const window_index index = index_of(reference);
            std::vector<int> heard(reference.size(), 0);
            for (const auto& l : listeners) count_heard(l, reference, index, heard);
            for (std::size_t k = first; k < last; ++k) {
                h.missing += heard[k] == 0 ? 1 : 0;
                h.doubled += std::size_t(std::max(heard[k] - 1, 0));
            }
            h.last_heard = last > first && heard[last - 1] > 0;
        }
        worst.missing = std::max(worst.missing, h.missing);
        worst.doubled = std::max(worst.doubled, h.doubled);
        worst.last_heard = c == 0 ? h.last_heard : worst.last_heard && h.last_heard;
    }
    return worst;
}

void run_desktop_once(const scenario& s, const route& r, const std::vector<std::int16_t>& reference, int run, tally& t)
{
    sound_server server(r.kind, s.settings);
    if (!server.ready()) {
        ++t.failed;
        return;
    }
    // The graph free to take other cycles than the tests' one, as a desktop's is.
    if (r.kind == server_kind::pipewire) {
        pipewire_setting(server, "clock.min-quantum", "32");
        pipewire_setting(server, "clock.max-quantum", "8192");
    }
    desktop d = set_up_desktop(server, r.kind, s.desktop);
    tool_options options;
    options.own_process_group = true;
    const std::string trace = trace_path(s, r, run);
    if (!trace.empty()) options.program = {TRACED_TWEEQ, trace};
    killed_at.reset();
    const auto started = std::chrono::steady_clock::now();
    tool_process tool = start_tool(s.args, server.client(r.client, options));
    for (const event& e : s.events) {
        if (!wait_for_sound(d, samples_of_ms(std::uint64_t(e.heard_msec)))) ++t.failed;
        act_on_desktop(e, d, server);
        if (std::getenv("SHOW_STREAMS") != nullptr) {
            for (const char* what : {"sink-inputs", "source-outputs", "sinks"})
                std::printf("%s", server_command(server, {"/usr/bin/pactl", "list", "short", what}).c_str());
        }
    }
    const tool_result result = finish_tool(tool, 30000);
    const auto ended = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const heard_count at_exit = heard_across(d, reference, s.desktop.resampled);
    std::this_thread::sleep_for(std::chrono::milliseconds(events_msec(s) + 700));
    for (recorder& rec : d.recorders) stop_recorder(rec);
    if (!trace.empty() && std::getenv("KEEP_RECORDINGS") != nullptr) {
        for (const recorder& rec : d.recorders) std::filesystem::copy_file(rec.file, trace + "." + rec.sink + ".raw");
    }
    const heard_count h = heard_across(d, reference, s.desktop.resampled);
    const bool early = h.last_heard && !at_exit.last_heard;
    const int sound_msec = int(reference.size() * 1000 / sample_rate);
    if (ended - started > std::chrono::milliseconds(sound_msec + events_msec(s) + 1000)) ++t.late;
    if (early) ++t.early;
    if (killed_at) {
        const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *killed_at).count();
        t.longest_to_tell = std::max<long long>(t.longest_to_tell, told);
    }
    const bool reported = !own_lines(result.err).empty() || result.exit_status != 0;
    const bool whole = h.missing == 0 && h.doubled == 0;
    if (whole) {
        ++(reported ? t.whole_reported : t.whole_quiet);
    } else if (reported) {
        ++t.lost_reported;
    } else {
        ++t.lost_quiet;
        t.most_lost_quietly = std::max(t.most_lost_quietly, h.missing + h.doubled);
    }
    if (!trace.empty()) {
        std::ofstream out(trace, std::ios::app);
        out << "# scenario: " << s.name << "\n# route: " << r.name << "\n# system: " << system_name() << "\n";
        out << "# truth missing=" << h.missing << " doubled=" << h.doubled << " early=" << early
            << " reported=" << reported << " exit=" << result.exit_status
            << " took_ms=" << std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count()
            << " err=" << safe_name(own_lines(result.err)) << " out=" << safe_name(result.out) << "\n";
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
            if (acts_on_the_graph(s) && r.kind != server_kind::pipewire) continue;
            tally t;
            for (int k = 0; k < runs; ++k) {
                if (s.desktop.channels != 0) {
                    run_desktop_once(s, r, reference, k, t);
                } else {
                    run_once(s, r, reference, k, t);
                }
            }
            std::string notes;
            if (t.early > 0) notes += " ended early: " + std::to_string(t.early);
            if (t.longest_to_tell >= 0) notes += " told within " + std::to_string(t.longest_to_tell) + " ms";
            if (t.failed > 0) notes += " servers failed: " + std::to_string(t.failed);
            std::printf("%-48s %-20s %5d %8d %12d %11d %7d (%4zu) %5d%s\n", s.name, r.name, runs, t.whole_quiet,
                        t.whole_reported, t.lost_reported, t.lost_quiet, t.most_lost_quietly, t.late, notes.c_str());
            std::fflush(stdout);
        }
    }
}
