#include "servers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <alc.h>

namespace {

// The longest a server, or its recorder, may take to get ready or to deliver a recording:
// only a guard against one that never does, far beyond what any machine needs.
constexpr std::chrono::seconds guard {15};

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        if (access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

// ALSA's pulse plugin, in the library folders where Debian and others put it.
bool alsa_pulse_plugin_installed()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        if (access((std::string(dir) + "/alsa-lib/libasound_module_pcm_pulse.so").c_str(), R_OK) == 0) return true;
    }
    return false;
}

// Whether something listens on the unix socket at path.
bool takes_connections(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Waits for the process to end, at most the guard (then it is killed); its wait status.
int ended(int pid)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

std::string log_tail(const std::string& path)
{
    const std::string log = read_file(path);
    return log.size() > 1500 ? "..." + log.substr(log.size() - 1500) : log;
}

// The settings of the wave tests (openal_config), and a pulse backend that neither starts a
// server of its own nor follows the stream elsewhere. Four periods of 2048 samples (186 ms)
// instead of three of 1024: with tests running side by side a server or the tool may get the
// processor late, and at 70 ms the server now and then ran dry and played silence in the
// middle of a sound.
const char* const openal_periods = "period_size = 2048\nperiods = 4\n";
std::string openal_pulse(bool allows_moves = false)
{
    return std::string("[pulse]\nspawn-server = false\nallow-moves = ") + (allows_moves ? "true" : "false") + "\n";
}

// PipeWire's daemon: a dummy driver to run the graph without a sound card, and the null sink
// "cap" (its format given as @SINK@). @CLOCK@ is the graph's clock: in the tests' own settings
// clocked at the sink's rate alone, so that nothing is resampled, in cycles of a fixed quantum
// whatever its clients ask for. The tests' own 2048 (46 ms): the recorder's 10 ms made cycles
// of 256 samples, and with tests running side by side pipewire-pulse missed some of them and
// the sink played 256 samples of silence in the middle of a sound. Its threads get the
// real-time priority that Debian's own configuration gives them (libpipewire-module-rt, here
// directly, as RTKit gives it on a desktop): without it, on a busy machine (both releases'
// suites at once), a cycle of 256 samples now and then came too late and was lost, for paplay
// as for the tool, with nothing the clients could see. The profiler, as Debian's configuration
// loads it, tells the graph's cycles to pw-profiler.
const char* const pipewire_conf = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
@CLOCK@    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt
        args = { nice.level = -11 rt.prio = 88 rt.time.soft = 200000 rt.time.hard = 200000 }
        flags = [ ifexists nofail ]
    }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = adapter
        args = {
@SINK@        }
    }
]
)";

// The graph's clock in the tests' own settings: the rate alone, and one quantum.
const char* const pipewire_fixed_clock = R"(    default.clock.rate = @RATE@
    default.clock.allowed-rates = [ @RATE@ ]
    default.clock.quantum = @QUANTUM@
    default.clock.min-quantum = @QUANTUM@
    default.clock.max-quantum = @QUANTUM@
)";

// pipewire-pulse: the pulse protocol on the socket given as @SOCKET@, real-time as the daemon.
const char* const pipewire_pulse_conf = R"(context.properties = {
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt
        args = { nice.level = -11 rt.prio = 88 rt.time.soft = 200000 rt.time.hard = 200000 }
        flags = [ ifexists nofail ]
    }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = {
    server.address = [ "unix:@SOCKET@" ]
}
)";

// WirePlumber links the streams to the sink. Its ALSA monitor is off, so that it never takes a
// real sound card; and without a D-Bus it ends at start unless the parts that need one are
// off too: the device reservation, the cameras, the portal's permission store, logind, and
// bluetooth. WirePlumber 0.4 (Debian 12) reads Lua files, 0.5 (Debian 13) SPA-JSON ones in
// wireplumber.conf.d; each version leaves the other's files alone, so both are written.
const char* const wireplumber_main_lua =
    "alsa_monitor.enabled = false\n"
    "alsa_monitor.properties[\"alsa.reserve\"] = false\n"
    "v4l2_monitor.enabled = false\n"
    "libcamera_monitor.enabled = false\n"
    "default_access.properties[\"enable-flatpak-portal\"] = false\n";
const char* const wireplumber_bluetooth_lua = "bluez_monitor.enabled = false\n";
const char* const wireplumber_conf = R"(wireplumber.profiles = {
    main = {
        monitor.alsa = disabled
        monitor.alsa-midi = disabled
        monitor.alsa.reserve-device = disabled
        support.reserve-device = disabled
        monitor.v4l2 = disabled
        monitor.libcamera = disabled
        support.portal-permissionstore = disabled
        script.client.access-portal = disabled
        support.logind = disabled
        monitor.bluez = disabled
        monitor.bluez-midi = disabled
        monitor.bluez.seat-monitoring = disabled
        support.dbus = disabled
    }
}
)";

// Whether the process has loaded ALSA's library or PipeWire's ALSA plugin: a WirePlumber that
// did has started its ALSA monitor, which takes the machine's sound cards.
bool loads_alsa(int pid)
{
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    return maps.find("/libasound.so") != std::string::npos || maps.find("/libspa-alsa.so") != std::string::npos;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> private_environment(const std::string& dir)
{
    // Everything a server or a client would look for in the user's folders is in the private
    // folder, and no D-Bus is found: the address points at nothing.
    return {
        "HOME=" + dir + "/home",
        "XDG_RUNTIME_DIR=" + dir + "/run",
        "XDG_CONFIG_HOME=" + dir + "/config",
        "XDG_STATE_HOME=" + dir + "/state",
        "PULSE_RUNTIME_PATH=" + dir + "/run/pulse",
        "PULSE_STATE_PATH=" + dir + "/state/pulse",
        "PULSE_SERVER=unix:" + dir + "/native",
        "PULSE_CLIENTCONFIG=" + dir + "/client.conf",
        "PIPEWIRE_RUNTIME_DIR=" + dir + "/run",
        "PIPEWIRE_REMOTE=pipewire-0",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus",
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/no-bus",
        "ALSOFT_CONF=" + dir + "/alsoft.conf",
        "ALSA_CONFIG_PATH=" + dir + "/asound.conf",
    };
}

// The sinks' layouts: their channels in the order of their frames, as PipeWire, PulseAudio and
// OpenAL Soft's configuration name them.
struct layout {
    int channels;
    const char* pipewire;
    const char* pulseaudio;
    const char* openal;
};

// clang-format off
constexpr layout layouts[] = {
    {1, "[ MONO ]",                  "mono",                                                     "mono"},
    {2, "[ FL FR ]",                 "front-left,front-right",                                   "stereo"},
    {6, "[ FL FR RL RR FC LFE ]",    "front-left,front-right,rear-left,rear-right,front-center,lfe", "surround51"},
};
// clang-format on

// The layout of a sink of so many channels; one of 0 channels where there is none.
layout layout_of(int channels)
{
    for (const layout& l : layouts) {
        if (l.channels == channels) return l;
    }
    return {0, "", "", ""};
}

// A null sink's properties in PipeWire's terms, one a line after `indent`: in the tests' own
// settings 16-bit samples at the sink's channels and rate; by default no format at all, which
// PipeWire makes float stereo at the graph's rate.
std::string pipewire_sink(const std::string& name, const server_settings& settings, const std::string& indent)
{
    std::string lines;
    auto line = [&](const std::string& text) { lines += indent + text + "\n"; };
    line("factory.name = support.null-audio-sink");
    line("node.name = " + name);
    line("media.class = Audio/Sink");
    if (!settings.pipewire_defaults) {
        line("audio.format = S16LE");
        line("audio.rate = " + std::to_string(settings.rate));
        line("audio.channels = " + std::to_string(settings.channels));
    }
    line(std::string("audio.position = ") + layout_of(settings.channels).pipewire);
    return lines;
}

// The arguments of PulseAudio's module-null-sink for such a sink: 16-bit at its channels and
// rate; without rewinds (which now and then cost the recorder the first milliseconds and a wait
// of seconds) unless the sink is as PulseAudio makes it by default.
std::string pulseaudio_sink(const std::string& name, const server_settings& settings)
{
    return "sink_name=" + name + " rate=" + std::to_string(settings.rate) +
           " channels=" + std::to_string(settings.channels) +
           " channel_map=" + layout_of(settings.channels).pulseaudio + " format=s16le" +
           (settings.rewinds ? "" : " norewinds=1");
}

// What is wrong with the settings; "" where nothing is.
std::string unsound(server_kind kind, const server_settings& settings)
{
    if (layout_of(settings.channels).channels == 0) return "a sink has 1, 2 or 6 channels";
    if (!settings.pipewire_defaults) return "";
    if (kind != server_kind::pipewire) return "PipeWire's defaults are PipeWire's";
    if (settings.channels != 2 || settings.rate != 48000) return "PipeWire's own sink is stereo at 48000 Hz";
    return "";
}

void write_client_files(const std::string& dir, const server_settings& settings = {})
{
    // No shared memory: a server that is killed leaves its segments in /dev/shm.
    write_file(dir + "/client.conf", "autospawn = no\nenable-shm = no\n");
    // The tests' OpenAL configuration at the sink's channels, so that nothing converts them.
    write_file(dir + "/alsoft.conf",
               settings.openal_unconfigured
                   ? ""
                   : openal_config(settings.openal_periods ? "" : openal_periods,
                                   openal_pulse(settings.openal_allows_moves), layout_of(settings.channels).openal));
    // ALSA's whole configuration: its default device is the pulse plugin, on this server.
    const std::string server = "server \"unix:" + dir + "/native\"";
    const std::string route = "type pulse " + server;
    write_file(dir + "/asound.conf", "pcm.!default { " + route + " }\nctl.!default { " + route + " }\n");
}

tool_options client_options(const std::string& dir, client_route route, tool_options options)
{
    const std::vector<std::string> env = private_environment(dir);
    options.env.insert(options.env.begin(), env.begin(), env.end());
    options.driver = openal_driver(route);
    return options;
}

}  // namespace

const char* openal_driver(client_route route)
{
    switch (route) {
    case client_route::pulse: return "pulse";
    case client_route::alsa: return "alsa";
    case client_route::pipewire: return "pipewire";
    }
    return "";
}

bool openal_has_pipewire_backend()
{
    // OpenAL Soft loads libpipewire when it has the backend: the library names it.
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&alcOpenDevice), &info) == 0 || info.dli_fname == nullptr) return false;
    return read_file(info.dli_fname).find("libpipewire-0.3.so") != std::string::npos;
}

std::string missing_server_packages(server_kind kind, client_route route)
{
    std::string missing;
    auto need = [&](bool present, const char* package) {
        if (!present) missing += missing.empty() ? package : std::string(" ") + package;
    };
    need(on_path("parec"), "pulseaudio-utils");
    if (kind == server_kind::pulseaudio) {
        need(on_path("pulseaudio"), "pulseaudio");
    } else {
        need(on_path("pipewire"), "pipewire");
        need(on_path("pipewire-pulse"), "pipewire-pulse");
        need(on_path("wireplumber"), "wireplumber");
    }
    if (route == client_route::alsa) need(alsa_pulse_plugin_installed(), "libasound2-plugins");
    if (route == client_route::pipewire) need(openal_has_pipewire_backend(), "an OpenAL Soft with a PipeWire backend");
    return missing;
}

std::string openal_defaults_config()
{
    return std::string("[general]\n") + openal_periods + openal_pulse();
}

tool_options client_without_server(client_route route)
{
    const std::string dir = temp_dir();
    write_client_files(dir);
    return client_options(dir, route, {});
}

bool in_continuous_integration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

sound_server::sound_server(server_kind kind, server_settings settings)
    : kind_(kind), settings_(settings), dir_(temp_dir())
{
    for (const char* sub : {"/home", "/run", "/config/wireplumber/main.lua.d", "/config/wireplumber/bluetooth.lua.d",
                            "/config/wireplumber/wireplumber.conf.d", "/state"}) {
        std::filesystem::create_directories(dir_ + sub);
    }
    chmod((dir_ + "/run").c_str(), 0700);
    write_client_files(dir_, settings_);
    failure_ = unsound(kind_, settings_);
    if (!ready()) return;
    if (kind_ == server_kind::pulseaudio) {
        start_pulseaudio();
    } else {
        start_pipewire();
    }
}

sound_server::~sound_server()
{
    for (auto p = processes_.rbegin(); p != processes_.rend(); ++p) {
        if (p->pid <= 0) continue;
        kill(p->pid, SIGKILL);
        waitpid(p->pid, nullptr, 0);
    }
}

tool_options sound_server::client(client_route route, tool_options options) const
{
    return client_options(dir_, route, std::move(options));
}

int sound_server::spawn(const std::string& name, const std::vector<std::string>& args, const std::string& to)
{
    std::vector<std::string> env = private_environment(dir_), argv = args;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp = pointers_to(env), argp = pointers_to(argv);
    const std::string err = dir_ + "/" + name + ".log";
    const std::string out = to.empty() ? err : to;

    const int pid = fork();
    if (pid == 0) {
        // The server never outlives the test, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = out == err ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Nothing else of the test's: a pipe of a tool that a server held open would never end.
        close_range(3, ~0U, 0);
        // What a program leaves in its working folder (pw-profiler's plots) goes with the folder.
        if (chdir(dir_.c_str()) != 0) _exit(127);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return pid;
}

bool sound_server::wait_until(const std::string& what, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        for (process& p : processes_) {
            int status = 0;
            if (p.pid > 0 && waitpid(p.pid, &status, WNOHANG) == p.pid) {
                p.pid = -1;
                failure_ = p.name + " ended while waiting for " + what + "." + logs();
                return false;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = "no " + what + " after " + std::to_string(guard.count()) + " s." + logs();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string sound_server::logs() const
{
    std::string all;
    for (const process& p : processes_) all += "\n-- " + p.name + ":\n" + log_tail(dir_ + "/" + p.name + ".log");
    return all;
}

void sound_server::start_pulseaudio()
{
    processes_.push_back(
        {"pulseaudio",
         spawn("pulseaudio", {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                              "--realtime=no", "--high-priority=no", "--enable-memfd=no", "--disable-shm=yes", "-L",
                              "module-null-sink " + pulseaudio_sink(first_sink, settings_), "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native"})});
    const std::string socket = dir_ + "/native";
    wait_until("PulseAudio's socket", [&] { return takes_connections(socket); });
}

void sound_server::start_pipewire()
{
    const int quantum = settings_.quantum != 0 ? settings_.quantum : 2048;
    const std::string clock = settings_.pipewire_defaults
                                  ? ""
                                  : replaced(replaced(pipewire_fixed_clock, "@RATE@", std::to_string(settings_.rate)),
                                             "@QUANTUM@", std::to_string(quantum));
    write_file(dir_ + "/pipewire.conf", replaced(replaced(pipewire_conf, "@CLOCK@", clock), "@SINK@",
                                                 pipewire_sink(first_sink, settings_, "            ")));
    write_file(dir_ + "/pipewire-pulse.conf", replaced(pipewire_pulse_conf, "@SOCKET@", dir_ + "/native"));
    write_file(dir_ + "/config/wireplumber/main.lua.d/60-private-server.lua", wireplumber_main_lua);
    write_file(dir_ + "/config/wireplumber/bluetooth.lua.d/60-private-server.lua", wireplumber_bluetooth_lua);
    write_file(dir_ + "/config/wireplumber/wireplumber.conf.d/60-private-server.conf", wireplumber_conf);

    processes_.push_back({"pipewire", spawn("pipewire", {"pipewire", "-c", dir_ + "/pipewire.conf"})});
    const std::string core = dir_ + "/run/pipewire-0", pulse = dir_ + "/native";
    if (!wait_until("PipeWire's socket", [&] { return takes_connections(core); })) return;
    processes_.push_back(
        {"pipewire-pulse", spawn("pipewire-pulse", {"pipewire", "-c", dir_ + "/pipewire-pulse.conf"})});
    processes_.push_back({"wireplumber", spawn("wireplumber", {"wireplumber"})});
    if (!wait_until("pipewire-pulse's socket", [&] { return takes_connections(pulse); })) return;
    // WirePlumber names the default sink once it has taken the sink in: a stream that comes
    // earlier may fail, or never be linked.
    wait_until("WirePlumber's default sink",
               [&] { return pactl_info().find("Default Sink: " + first_sink + "\n") != std::string::npos; });
    // Its configuration checked, not only written: a WirePlumber that took none of it (another
    // version's files) has its ALSA monitor on by then.
    for (const process& p : processes_) {
        if (ready() && p.name == "wireplumber" && loads_alsa(p.pid)) {
            failure_ = "WirePlumber loaded ALSA: it left its ALSA monitor on, which takes the machine's sound cards." +
                       logs();
        }
    }
}

bool sound_server::ask(const std::vector<std::string>& command, std::string* said)
{
    const int status = ended(spawn(command.front(), command));
    const std::string output = read_file(dir_ + "/" + command.front() + ".log");
    if (said != nullptr) *said = output;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string sound_server::pactl_info()
{
    std::string info;
    ask({"pactl", "info"}, &info);
    return info;
}

std::string sound_server::recording_file(const std::string& sink) const
{
    return dir_ + (sink == first_sink ? "/recording.raw" : "/recording-" + sink + ".raw");
}

bool sound_server::start_recording(const std::string& sink)
{
    if (!ready()) return false;
    // At parec's default latency the server hands over 64 KiB lumps and the start is lost. On
    // PipeWire as it is by default the recorder asks for more than the graph's largest default
    // cycle (2048 frames, 43 ms), so that the tool's stream sets the cycle, as where it plays
    // alone; 10 ms would hold the graph in cycles of 256 frames. The recorder's channels in the
    // sink's own order: at parec's default order for six (AIFF's) the server remixes them.
    const char* latency = settings_.pipewire_defaults ? "--latency-msec=50" : "--latency-msec=10";
    const std::string recording = recording_file(sink);
    processes_.push_back(
        {sink == first_sink ? "parec" : "parec-" + sink,
         spawn(sink == first_sink ? "parec" : "parec-" + sink,
               {"parec", latency, "--raw", "--format=s16le", "--rate=" + std::to_string(rate()),
                "--channels=" + std::to_string(channels()),
                std::string("--channel-map=") + layout_of(channels()).pulseaudio, "-d", sink + ".monitor"},
               recording)});
    return wait_until("sound from the recorder of " + sink, [&] {
        std::error_code ignored;
        return std::filesystem::file_size(recording, ignored) >= 2 && !ignored;
    });
}

std::vector<std::vector<std::int16_t>> sound_server::recorded_channels(const std::string& sink) const
{
    const std::vector<std::int16_t> frames = samples_of(read_file(recording_file(sink)));
    const std::size_t count = std::size_t(channels());
    std::vector<std::vector<std::int16_t>> each(count);
    for (std::size_t k = 0; k + count <= frames.size(); k += count) {
        for (std::size_t c = 0; c < count; ++c) each[c].push_back(frames[k + c]);
    }
    return each;
}

std::vector<std::int16_t> sound_server::recorded(const std::string& sink) const
{
    return recorded_channels(sink).front();
}

bool sound_server::record_after_sound(std::size_t count)
{
    const std::size_t frames = (count * rate() + sample_rate - 1) / sample_rate;
    return wait_until("recording of " + std::to_string(frames) + " frames after the first sound", [&] {
        const std::vector<std::int16_t> samples = recorded();
        const std::size_t sound = first_sound(samples);
        return sound < samples.size() && samples.size() >= sound + frames;
    });
}

sound_server::process* sound_server::server_process(bool pulse_protocol_only)
{
    const std::string name = kind_ == server_kind::pulseaudio ? "pulseaudio"
                             : pulse_protocol_only            ? "pipewire-pulse"
                                                              : "pipewire";
    for (process& p : processes_) {
        if (p.name == name && p.pid > 0) return &p;
    }
    return nullptr;
}

void sound_server::kill_server(int signal, bool pulse_protocol_only)
{
    process* p = server_process(pulse_protocol_only);
    if (p == nullptr) return;
    kill(p->pid, signal);
    waitpid(p->pid, nullptr, 0);
    p->pid = -1;
}

void sound_server::stall_server(bool stalled)
{
    process* p = server_process(false);
    if (p == nullptr) return;
    kill(p->pid, stalled ? SIGSTOP : SIGCONT);
    if (stalled) wait_until_stopped(p->pid);
}

// ---- What a desktop does while a stream plays ----------------------------------------------

namespace {

// The lines of pactl's short listings, each split at its tabs.
std::vector<std::vector<std::string>> short_listing(const std::string& said)
{
    std::vector<std::vector<std::string>> rows;
    std::size_t from = 0;
    while (from < said.size()) {
        const std::size_t end = std::min(said.find('\n', from), said.size());
        std::vector<std::string> fields;
        for (std::size_t at = from; at <= end;) {
            const std::size_t tab = std::min(said.find('\t', at), end);
            fields.push_back(said.substr(at, tab - at));
            at = tab + 1;
        }
        if (fields.size() > 1) rows.push_back(fields);
        from = end + 1;
    }
    return rows;
}

}  // namespace

std::string sound_server::sink_index(const std::string& sink)
{
    std::string said;
    if (!ask({"pactl", "list", "short", "sinks"}, &said)) return "";
    for (const auto& row : short_listing(said)) {
        if (row[1] == sink) return row[0];
    }
    return "";
}

std::string sound_server::sink_module(const std::string& sink)
{
    // "pactl list sinks": a block a sink, its name and then its owner module.
    std::string said;
    if (!ask({"pactl", "list", "sinks"}, &said)) return "";
    const std::size_t name = said.find("\tName: " + sink + "\n");
    const std::string key = "\tOwner Module: ";
    const std::size_t owner = name == std::string::npos ? name : said.find(key, name);
    if (owner == std::string::npos) return "";
    return said.substr(owner + key.size(), said.find('\n', owner) - owner - key.size());
}

bool sound_server::done(const std::string& what, bool asked, const std::function<bool()>& check)
{
    if (!asked) {
        failure_ = "the server did not take: " + what + "." + logs();
        return false;
    }
    return wait_until(what, check);
}

bool sound_server::add_sink(const std::string& name)
{
    const bool asked = kind_ == server_kind::pulseaudio
                           ? ask({"pactl", "load-module", "module-null-sink", pulseaudio_sink(name, settings_)})
                           : ask({"pw-cli", "create-node", "adapter",
                                  "{\n" + pipewire_sink(name, settings_, "    ") + "    object.linger = true\n}"});
    return done("the sink " + name, asked, [&] { return !sink_index(name).empty(); });
}

bool sound_server::move_stream_to(const std::string& sink)
{
    std::string said;
    ask({"pactl", "list", "short", "sink-inputs"}, &said);
    const auto streams = short_listing(said);
    const std::string to = sink_index(sink);
    const bool asked = streams.size() == 1 && !to.empty() &&
                       ask({"pactl", "move-sink-input", streams.front()[0], sink});
    return done("the stream on " + sink, asked, [&] {
        ask({"pactl", "list", "short", "sink-inputs"}, &said);
        const auto now = short_listing(said);
        return now.size() == 1 && now.front()[1] == to;
    });
}

bool sound_server::set_default_sink(const std::string& sink)
{
    return done("the default sink " + sink, ask({"pactl", "set-default-sink", sink}),
                [&] { return pactl_info().find("Default Sink: " + sink + "\n") != std::string::npos; });
}

bool sound_server::unload_sink(const std::string& sink)
{
    // PulseAudio's sink goes with its module; PipeWire's is a node, destroyed by its name.
    const std::string module = kind_ == server_kind::pulseaudio ? sink_module(sink) : "";
    const bool asked = kind_ == server_kind::pulseaudio ? !module.empty() && ask({"pactl", "unload-module", module})
                                                        : ask({"pw-cli", "destroy", sink});
    return done("no sink " + sink, asked, [&] { return sink_index(sink).empty(); });
}

bool sound_server::suspend_sink(const std::string& sink, bool suspended)
{
    return done((suspended ? "the suspension of " : "the resumption of ") + sink,
                ask({"pactl", "suspend-sink", sink, suspended ? "1" : "0"}), [] { return true; });
}

bool sound_server::pipewire_setting(const std::string& key, unsigned value)
{
    const bool asked = kind_ == server_kind::pipewire &&
                       ask({"pw-metadata", "-n", "settings", "0", key, std::to_string(value)});
    return done(key + " " + std::to_string(value), asked, [] { return true; });
}

bool sound_server::force_quantum(int frames)
{
    return pipewire_setting("clock.force-quantum", unsigned(frames));
}

bool sound_server::force_rate(unsigned rate)
{
    return pipewire_setting("clock.force-rate", rate);
}

std::vector<double> sound_server::graph_cycles_usec(std::size_t count)
{
    // pw-profiler writes a line a cycle, a few cycles at a time: the fourth field the cycle's
    // length as the graph reckons it, its quantum over its rate.
    if (kind_ != server_kind::pipewire) return {};
    const std::string log = dir_ + "/profiler.log";
    std::filesystem::remove(log);
    std::vector<double> cycles;
    processes_.push_back({"pw-profiler", spawn("pw-profiler", {"pw-profiler", "-o", log})});
    wait_until("a profile of " + std::to_string(count) + " cycles", [&] {
        const std::string lines = read_file(log);
        cycles.clear();
        for (const auto& row : short_listing(lines.substr(0, lines.rfind('\n') + 1))) {
            if (row.size() > 3) cycles.push_back(std::strtod(row[3].c_str(), nullptr));
        }
        return cycles.size() >= count;
    });
    process& profiler = processes_.back();
    kill(profiler.pid, SIGKILL);
    ended(profiler.pid);
    processes_.pop_back();
    return cycles;
}
