// Runs one command as it would run on a machine with a sound server, or on one without any
// sound: for the tests written in shell (tests/readme_test.sh).
//
//   with_sound_server pulseaudio|pipewire COMMAND [ARGUMENT...]
//     starts a private server of that kind (tests/servers.h) and a recorder on its sink's
//     monitor, runs the command with the client files of the server in its environment, and
//     stops the server by process id when the command has ended. OpenAL Soft finds the server
//     by itself, as on a desktop (ALSOFT_DRIVERS is not set), and keeps to its own output
//     format (openal_defaults_config). TWEEQ_RECORDING names the file
//     into which the recorder writes what the sink plays, from before the command starts on
//     (16-bit little-endian mono samples at the tool's sample rate, without a header).
//   with_sound_server none COMMAND [ARGUMENT...]
//     runs the command with client files that point at a server that is not there, and
//     ALSOFT_DRIVERS=pulse: no audio device can be opened, as on a machine without sound.
//
// OpenAL Soft's variables of the caller's environment are left out, and the command starts
// with every signal at its default action. The exit status is the
// command's; 77 when packages that the server needs are not installed (1 in continuous
// integration, CI=true, where every package must be there); 1 when the server does not start.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "servers.h"
#include "support.h"

namespace {

constexpr int skipped = 77;

std::string name_of(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// The entries of `own` (of two with one name, the later), then those of the caller's
// environment whose names `own` has not, but for OpenAL Soft's variables. Each name once: a
// shell takes the last entry of a name, other programs the first.
std::vector<std::string> environment(const std::vector<std::string>& own)
{
    std::map<std::string, std::string> named;
    for (const std::string& entry : own) named[name_of(entry)] = entry;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ALSOFT_", 7) != 0) named.emplace(name_of(*e), *e);
    }
    std::vector<std::string> env;
    env.reserve(named.size());
    for (auto& [name, entry] : named) env.push_back(std::move(entry));
    return env;
}

// Runs the command and waits for it; its exit status (128 + the signal that ended it).
int run(char** command, std::vector<std::string> env)
{
    std::vector<char*> envp = pointers_to(env);
    const int pid = fork();
    if (pid < 0) {
        (void)std::fprintf(stderr, "with_sound_server: cannot start %s\n", command[0]);
        return 1;
    }
    if (pid == 0) {
        // The command ends with this process, as the server does. It starts with every signal
        // at its default action and none blocked, as from a user's shell, whatever this process
        // was started with (a shell ignores SIGINT in a command it runs in the background).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int signo = 1; signo < NSIG; ++signo) {
            if (signo != SIGKILL && signo != SIGSTOP) sigaction(signo, &default_action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        execvpe(command[0], command, envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return exit_status_of(status);
}

int without_server(char** command)
{
    const tool_options client = client_without_server(client_route::pulse);
    std::vector<std::string> env = client.env;
    env.push_back("ALSOFT_DRIVERS=" + client.driver);
    return run(command, environment(env));
}

int through_server(server_kind kind, char** command)
{
    const std::string missing = missing_server_packages(kind, client_route::pulse);
    if (!missing.empty()) {
        (void)std::fprintf(stderr, "with_sound_server: not installed: %s (scripts/install-deps.sh --test)\n",
                           missing.c_str());
        return in_continuous_integration() ? 1 : skipped;
    }
    sound_server server(kind);
    if (!server.ready() || !server.start_recording()) {
        (void)std::fprintf(stderr, "with_sound_server: %s\n", server.failure().c_str());
        return 1;
    }
    const std::string config = server.dir() + "/alsoft-defaults.conf";
    write_file(config, openal_defaults_config());
    std::vector<std::string> env = server.client(client_route::pulse).env;
    env.push_back("ALSOFT_CONF=" + config);
    env.push_back("TWEEQ_RECORDING=" + server.recording_file());
    return run(command, environment(env));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc > 2 ? argv[1] : "";
    if (kind == "none") return without_server(argv + 2);
    if (kind == "pulseaudio") return through_server(server_kind::pulseaudio, argv + 2);
    if (kind == "pipewire") return through_server(server_kind::pipewire, argv + 2);
    (void)std::fprintf(stderr, "usage: with_sound_server pulseaudio|pipewire|none COMMAND [ARGUMENT...]\n");
    return 2;
}
