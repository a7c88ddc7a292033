// Real sound servers for the tests: a private PulseAudio or PipeWire server, started as ordinary
// processes in a folder of their own, with a null sink (16-bit, mono or stereo, at the tool's
// sample rate or at 48000 Hz; or float stereo as PipeWire makes one by default) and a recorder
// on that sink's monitor, so that a test hears what the server played on each channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

enum class server_kind { pulseaudio, pipewire };

// How the tool reaches the server: OpenAL Soft's pulse backend talks to the server's pulse
// protocol socket (PipeWire's through pipewire-pulse); its alsa backend goes through ALSA's
// pulse plugin; its pipewire backend, where OpenAL Soft has one, talks to PipeWire itself.
enum class client_route { pulse, alsa, pipewire };

// Whether the OpenAL Soft that the tool is linked with has a native PipeWire backend (1.19 has
// none; Debian's 1.24 has).
bool openal_has_pipewire_backend();

// How a private server and the tool's OpenAL Soft are set up. The tests' own settings (the
// defaults) steady the servers for tests that run side by side on a busy machine: PipeWire's
// graph in cycles of 2048 frames, PulseAudio's null sink without rewinds, and OpenAL Soft with
// four periods of 2048 samples, at the sink's format. The others are what users have.
struct server_settings {
    // PipeWire's graph clocked in cycles of this many frames; 0 for the tests' 2048.
    int quantum = 0;
    // PulseAudio's null sink as it is by default, rewinding what it has mixed ahead.
    bool rewinds = false;
    // OpenAL Soft with its own periods (three of 1024 samples).
    bool openal_periods = false;
    // OpenAL Soft with no configuration of the user's, as a desktop user has it: the system's
    // own (/etc/openal/alsoft.conf, as the package installs it) and nothing else, so its own
    // output format, resampler, dither and periods, and its backends' defaults. Its pulse
    // backend may then try to start a server of its own (spawn-server is on in 1.19): the
    // client files keep libpulse from it (PULSE_SERVER names the private socket, and
    // client.conf says autospawn = no).
    bool openal_unconfigured = false;
    // The sink's channels: 1 (mono), 2 (front left and front right) or 6 (5.1: front left and
    // right, rear left and right, front centre, LFE, in this order in its frames).
    int channels = 1;
    // The sink's rate: the tool's own, or another, such as 48000 (the server then resamples).
    unsigned rate = sample_rate;
    // OpenAL Soft's pulse backend lets the server move its stream to another sink (allow-moves,
    // as 1.24 does by default); in the tests' own configuration it does not.
    bool openal_allows_moves = false;
    // PipeWire as it is set up by default: its graph at PipeWire's own clock settings (48000 Hz,
    // a quantum of 1024 that its clients may move between 32 and 2048), and the sink as
    // PipeWire makes a null sink by default, float stereo at the graph's rate, which WirePlumber
    // takes in by its own policy and chooses as the default sink. The channels and the rate
    // must then say so (2 and 48000).
    bool pipewire_defaults = false;
};

// The sink that every server starts with, and that the tool plays into unless moved.
inline const std::string first_sink = "cap";

// The packages that a server of this kind, reached by this route, needs and that are not
// installed (their programs or the ALSA plugin are missing), separated by spaces; "" when all are.
std::string missing_server_packages(server_kind kind, client_route route);

// The route's name for OpenAL Soft's ALSOFT_DRIVERS.
const char* openal_driver(client_route route);

// OpenAL Soft's configuration for a client that plays as users have it, with OpenAL Soft's
// own output format, but with the larger buffer of the tests' clients (a busy machine) and a
// pulse backend that starts no server of its own.
std::string openal_defaults_config();

// Whether the test runs in continuous integration (CI=true), which installs every package:
// there a missing package fails the test instead of skipping it.
bool in_continuous_integration();

// Options for a run of the tool by the given route to a server that is not there: the client
// files of a fresh private folder, pointing at a socket that nothing listens on.
tool_options client_without_server(client_route route);

class sound_server {
public:
    // Starts the server and waits until it takes clients; ready() tells whether it did.
    explicit sound_server(server_kind kind, server_settings settings = {});
    // Stops the recorder and every process of the server, by process id.
    ~sound_server();
    sound_server(const sound_server&) = delete;
    sound_server& operator=(const sound_server&) = delete;

    bool ready() const { return failure_.empty(); }
    // Why the server or the recorder could not be started, or what was last asked of it failed,
    // with the end of its log.
    const std::string& failure() const { return failure_; }
    const std::string& dir() const { return dir_; }
    // The format of its sinks: their channels and rate.
    int channels() const { return settings_.channels; }
    unsigned rate() const { return settings_.rate; }

    // Options for a run of the tool through this server by the given route.
    tool_options client(client_route route, tool_options options = {}) const;

    // Starts recording the sink's monitor, every channel at the sink's rate; returns once the
    // recorder delivers samples, so that nothing played from then on is missed.
    bool start_recording(const std::string& sink = first_sink);
    // What the recorder of the sink has delivered so far: each channel, and the first alone
    // (all of it on a mono sink).
    std::vector<std::vector<std::int16_t>> recorded_channels(const std::string& sink = first_sink) const;
    std::vector<std::int16_t> recorded(const std::string& sink = first_sink) const;
    // The file the recording goes into: the sink's frames as they come, 16-bit little-endian
    // at the sink's rate, without a header.
    std::string recording_file(const std::string& sink = first_sink) const;
    // Waits until the first sink's recording holds a sound and, from its first one on, as long
    // as `count` samples at the tool's sample rate last. The recording grows at the server's own
    // pace; only a guard of several seconds limits the wait, for a server that stopped
    // delivering or a sound that never came.
    bool record_after_sound(std::size_t count);

    // Ends the server process with the signal and waits for it to end: PulseAudio itself, or
    // PipeWire's daemon (pipewire-pulse loses it and drops its clients). With
    // pulse_protocol_only, PipeWire's pipewire-pulse alone.
    void kill_server(int signal, bool pulse_protocol_only = false);
    // Stops the same process (SIGSTOP), or lets it continue (SIGCONT): a server that stalls.
    void stall_server(bool stalled);

    // What a desktop does while a stream plays, each through the server's own tools (pactl, and
    // pw-cli and pw-metadata of PipeWire's); each returns once the server has done it, false
    // where it failed (see failure()).
    // A null sink of the first one's format, named `name`; once the server lists it.
    bool add_sink(const std::string& name);
    // The tool's stream, the server's one playback stream, moved to the sink (move-sink-input).
    bool move_stream_to(const std::string& sink);
    // The sink that new streams go to.
    bool set_default_sink(const std::string& sink);
    // The sink removed, as when its device goes: its streams go elsewhere or end.
    bool unload_sink(const std::string& sink);
    // The sink suspended, as an idle one is, or resumed.
    bool suspend_sink(const std::string& sink, bool suspended);
    // PipeWire's graph forced into cycles of `frames` (clock.force-quantum) or to `rate`
    // (clock.force-rate); 0 lets it go again.
    bool force_quantum(int frames);
    bool force_rate(unsigned rate);
    // The length of `count` cycles of PipeWire's graph from now on, or more, as its profiler
    // tells them (the quantum over the rate), in microseconds; none on PulseAudio.
    std::vector<double> graph_cycles_usec(std::size_t count);
    // Runs one of the server's tools in its environment, by process id, and gives what it
    // wrote on standard output and standard error; false where it failed or hung (it is then
    // killed at the guard). For the tests' own questions to the server (pactl list, ...).
    bool ask(const std::vector<std::string>& command, std::string* said = nullptr);

private:
    struct process {
        std::string name;
        int pid = -1;
    };
    // Starts the program in the server's environment, its standard output into the file `to`
    // (its log, dir/NAME.log, where empty) and its standard error into the log.
    int spawn(const std::string& name, const std::vector<std::string>& args, const std::string& to = "");
    // Polls until done() holds; fails (see failure()) when a process ends first, or at the guard.
    bool wait_until(const std::string& what, const std::function<bool()>& done);
    std::string logs() const;  // the end of each process's log
    std::string pactl_info();  // what "pactl info" says of the server
    process* server_process(bool pulse_protocol_only);
    void start_pulseaudio();
    void start_pipewire();
    // Whether the server took what was asked (`asked`), and then did it: until check() holds.
    bool done(const std::string& what, bool asked, const std::function<bool()>& check);
    bool pipewire_setting(const std::string& key, unsigned value);
    // The sink's index, and the module it belongs to (PulseAudio), as pactl lists them; "" where
    // there is no such sink.
    std::string sink_index(const std::string& sink);
    std::string sink_module(const std::string& sink);

    server_kind kind_;
    server_settings settings_;
    std::string dir_;
    std::string failure_;
    std::vector<process> processes_;  // in the order started, the recorder last
};
