// Real sound servers for the tests: a private PulseAudio or PipeWire server, started as ordinary
// processes in a folder of their own, with a null sink at the tool's own format (16-bit mono
// at its sample rate) and a recorder on that sink's monitor, so that a test hears what the
// server played.
#pragma once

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

// How a private server and the tool's OpenAL Soft are set up. The tests' own settings (all
// zero) steady the servers for tests that run side by side on a busy machine: PipeWire's graph
// in cycles of 2048 frames, PulseAudio's null sink without rewinds, and OpenAL Soft with four
// periods of 2048 samples. The others are what users have.
struct server_settings {
    // PipeWire's graph clocked in cycles of this many frames; 0 for the tests' 2048.
    int quantum = 0;
    // PulseAudio's null sink as it is by default, rewinding what it has mixed ahead.
    bool rewinds = false;
    // OpenAL Soft with its own periods (three of 1024 samples).
    bool openal_periods = false;
    // OpenAL Soft with no configuration at all, as a desktop user has it: its own output format,
    // resampler, dither and periods, and its pulse backend's defaults.
    bool openal_unconfigured = false;
};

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
    // Why the server or the recorder could not be started, with the end of its log.
    const std::string& failure() const { return failure_; }
    const std::string& dir() const { return dir_; }

    // Options for a run of the tool through this server by the given route.
    tool_options client(client_route route, tool_options options = {}) const;

    // Starts recording the sink's monitor; returns once the recorder delivers samples, so that
    // nothing played from then on is missed.
    bool start_recording();
    // What the recorder has delivered so far, and the file it goes into: the sink's samples
    // as they come, 16-bit little-endian mono at the tool's sample rate, without a header.
    std::vector<std::int16_t> recorded() const;
    std::string recording_file() const { return dir_ + "/recording.raw"; }
    // Waits until the recording holds a sound and `count` samples from its first one on. The
    // recording grows at the server's own pace; only a guard of several seconds limits the
    // wait, for a server that stopped delivering or a sound that never came.
    bool record_after_sound(std::size_t count);

    // Ends the server process with the signal and waits for it to end: PulseAudio itself, or
    // PipeWire's daemon (pipewire-pulse loses it and drops its clients). With
    // pulse_protocol_only, PipeWire's pipewire-pulse alone.
    void kill_server(int signal, bool pulse_protocol_only = false);
    // Stops the same process (SIGSTOP), or lets it continue (SIGCONT): a server that stalls.
    void stall_server(bool stalled);

private:
    struct process {
        std::string name;
        int pid = -1;
    };
    int spawn(const std::string& name, const std::vector<std::string>& args);
    // Polls until done() holds; fails (see failure()) when a process ends first, or at the guard.
    bool wait_until(const std::string& what, const std::function<bool()>& done);
    std::string logs() const;  // the end of each process's log
    std::string pactl_info();  // what "pactl info" says of the server
    process* server_process(bool pulse_protocol_only);
    void start_pulseaudio();
    void start_pipewire();

    server_kind kind_;
    server_settings settings_;
    std::string dir_;
    std::string failure_;
    std::vector<process> processes_;  // in the order started, the recorder last
};
