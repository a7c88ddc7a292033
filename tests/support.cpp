/*
 * Starts the program under test as a child process, collects what it writes or plays, and compares
 * the samples with those expected. start_tool forks with pipes on the three standard streams; the
 * reading and waiting functions then work on the same tool_process, in which -1 stands for a
 * closed descriptor or a reaped child, and finish_tool closes and reaps what is left. The capture
 * functions run the tool on a private OpenAL Soft configuration or an output file in a fresh
 * temporary folder and parse the WAV file it leaves. The comparisons at the end range from sample
 * for sample to ones that allow pauses, ramps or another sample rate.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "resampled.h"
#include "sound.h"

// The process's environment; not every C library declares it.
extern "C" char** environ;

// ---- Running the tool ---------------------------------------------------------------------

namespace {

// The environment of a run: the caller's, with ALSOFT_DRIVERS from the options and the
// options' own entries.
std::vector<std::string> tool_environment(const tool_options& options)
{
    // The options' entries stand before the caller's, so where a name occurs twice a getenv that
    // takes the first match finds the options' value.
    std::vector<std::string> env = options.env;
    env.push_back("ALSOFT_DRIVERS=" + options.driver);
    for (char** e = environ; *e != nullptr; ++e) {
        // Every ALSOFT_ variable of the caller is left out, not just ALSOFT_DRIVERS, so that
        // settings in the developer's shell cannot change how a run sounds.
        if (std::strncmp(*e, "ALSOFT_", 7) != 0) env.emplace_back(*e);
    }
    return env;
}

// The argument vector, with the tool's path first.
std::vector<std::string> tool_arguments(const std::vector<std::string>& args, const tool_options& options)
{
    // options.program may hold several words, a wrapper with its own arguments for instance; the
    // test's arguments follow them. Its first word must be a path, as execve does not search PATH.
    std::vector<std::string> arguments = options.program;
    if (arguments.empty()) arguments.emplace_back(TWEEQ_BINARY);
    arguments.insert(arguments.end(), args.begin(), args.end());
    return arguments;
}

// Sets the descriptor to -1, so that a second call does nothing and poll() skips the entry.
void close_fd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Never negative, because poll() would take a negative timeout as waiting forever. Fractions are
// cut off: 0.9 ms left counts as 0, that is, as expired.
int msec_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits up to wait_msec for output and takes what has come; false once both streams ended.
bool take_output(tool_process& tool, int wait_msec)
{
    if (tool.from_stdout < 0 && tool.from_stderr < 0) return false;
    // poll() ignores a negative descriptor and reports no events for it, so one stream can end
    // while the other is still read.
    pollfd fds[2] = {{tool.from_stdout, POLLIN, 0}, {tool.from_stderr, POLLIN, 0}};
    // An interrupted poll() counts as a call that brought nothing; the callers' loops look at
    // their deadline and come back.
    if (poll(fds, 2, wait_msec) < 0) return errno == EINTR;
    for (int k = 0; k < 2; ++k) {
        // A hang-up also sets revents, and read() then returns 0, which is how the end of a stream
        // gets to the branch that closes it.
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        char chunk[65536];
        const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
        if (n > 0) {
            (k == 0 ? tool.result.out : tool.result.err).append(chunk, std::size_t(n));
        } else {
            close_fd(k == 0 ? tool.from_stdout : tool.from_stderr);
        }
    }
    // Also true after a timeout, and in the call that closes the last stream: the next call is the
    // one that reports the end.
    return true;
}

// In a child about to become the tool: descriptor fd opened on path instead (none: unchanged).
bool redirect(int fd, const std::string& path, int flags)
{
    if (path.empty()) return true;
    const int opened = open(path.c_str(), flags, 0600);
    if (opened < 0 || dup2(opened, fd) < 0) return false;
    // Where fd was closed before, open() may return that very number; dup2 then changes nothing,
    // and closing it would undo the redirection.
    if (opened != fd) close(opened);
    return true;
}

bool ends_with(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// In the child about to become the tool, the leader of a session with its terminal: it stays
// there as a shell does, in the terminal's foreground, and the tool goes on in a child of its
// own in a process group of its own, in the background. The shell tells the test the job's
// process id on `report`, hands the terminal to the job and continues it at SIGUSR1 ("fg"), and
// ends as the job ends.
// Returns in the job; never in the shell.
void run_as_background_job(int terminal, int report)
{
    // Both signals are blocked before the fork, so that one arriving before the shell reaches
    // sigwait() stays pending instead of being lost or ending the shell.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGUSR1);
    sigaddset(&handled, SIGCHLD);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const pid_t job = fork();
    if (job == 0) {
        // Shell and job both make this call (the shell as setpgid(job, job)), so the job's group
        // exists whichever of the two runs first.
        setpgid(0, 0);
        // A signal mask survives execve, so without this the tool would start with SIGUSR1 and
        // SIGCHLD blocked.
        sigprocmask(SIG_UNBLOCK, &handled, nullptr);
        close(report);
        return;
    }
    setpgid(job, job);
    // start_tool waits at the other end of this pipe for exactly these bytes.
    [[maybe_unused]] const ssize_t told = write(report, &job, sizeof job);
    close(report);
    for (;;) {
        int signo = 0;
        sigwait(&handled, &signo);
        if (signo == SIGUSR1) {
            // The terminal changes hands before the job continues, so that a job stopped for using
            // the terminal from the background does not stop again at once.
            tcsetpgrp(terminal, job);
            kill(-job, SIGCONT);
        }
        int status = 0;
        // SIGCHLD also comes when the job merely stops; waitpid without WUNTRACED then returns 0
        // and the loop goes on waiting.
        if (waitpid(job, &status, WNOHANG) == job) {
            // The shell ends by the same signal as its job, so the status that the test collects
            // from the shell reads as if it were the job's own.
            if (WIFSIGNALED(status)) {
                signal(WTERMSIG(status), SIG_DFL);
                sigprocmask(SIG_UNBLOCK, &handled, nullptr);
                kill(getpid(), WTERMSIG(status));
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
        }
    }
}

}  // namespace

// Drops the lines that begin with OpenAL Soft's log prefixes and keeps the others with their line
// ends.
std::string own_lines(const std::string& err)
{
    std::string own;
    std::size_t from = 0;
    while (from < err.size()) {
        // A last line without a newline is kept too: in "a\nbc" the second search finds nothing,
        // the position is cut to 3, and adding 1 gives 4, the end of the text.
        const std::size_t to = std::min(err.find('\n', from), err.size() - 1) + 1;
        const std::string line = err.substr(from, to - from);
        if (line.rfind("AL lib:", 0) != 0 && line.rfind("[ALSOFT]", 0) != 0) own += line;
        from = to;
    }
    return own;
}

// Death by a signal becomes 128 plus its number, as shells report it: SIGKILL (9) gives 137, which
// is also what a tool killed by finish_tool's guard shows.
int exit_status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The pointers lead into the strings themselves, which must outlive them and stay unchanged. The
// null at the end is the terminator that execve requires.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

tool_process start_tool(const std::vector<std::string>& args, const tool_options& options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2], job_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(job_pipe) != 0) std::abort();
    // Both vectors are built before the fork, so the child does not have to allocate them; the
    // pointer arrays below refer to these strings until execve.
    std::vector<std::string> env_strings = tool_environment(options), arg_strings = tool_arguments(args, options);
    std::vector<char*> envp = pointers_to(env_strings), argv = pointers_to(arg_strings);

    tool_process tool;
    tool.pid = fork();
    if (tool.pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep the pipes' original descriptors: holding the write end of its
        // own input, it would never see that input end. Only job_pipe[1] stays open, for the
        // background shell's report.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], job_pipe[0]})
            close(fd);
        // A file replaces the pipe set up above. The pipe then loses its last writer, so the test
        // sees that stream end at once and the text is in the file, not in tool.result.
        if (!redirect(0, options.stdin_file, O_RDONLY) ||
            !redirect(1, options.stdout_file, O_WRONLY | O_CREAT | O_TRUNC) ||
            !redirect(2, options.stderr_file, O_WRONLY | O_CREAT | O_TRUNC)) {
            // _exit rather than exit: the child must not run the test's exit handlers, which would
            // remove the temporary folders still in use.
            _exit(127);
        }
        for (int fd : options.closed) close(fd);
        if (options.own_process_group) setpgid(0, 0);
        if (!options.controlling_terminal.empty()) {
            // setsid() fails for the leader of a process group, so own_process_group and
            // controlling_terminal cannot be combined: the child would end with 127. A session of
            // its own is needed before TIOCSCTTY can make the terminal the controlling one.
            const int terminal = setsid() < 0 ? -1 : open(options.controlling_terminal.c_str(), O_RDWR);
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(127);
            // Past this call runs the job, a grandchild of the test; the child that tool.pid names
            // stays behind as the shell. in_background has this effect only together with a
            // controlling terminal.
            if (options.in_background) run_as_background_job(terminal, job_pipe[1]);
            close(terminal);
        }
        if (job_pipe[1] >= 0) close(job_pipe[1]);
        // The test ignores SIGPIPE (see below); the tool starts as from a shell.
        signal(SIGPIPE, SIG_DFL);
        // A signal ignored by the test would stay ignored across execve; with the default action a
        // write past the file size limit ends the tool.
        signal(SIGXFSZ, SIG_DFL);
        if (options.file_size_limit) {
            // Soft and hard limit are the same, so an ordinary process cannot raise the limit
            // again.
            const rlimit limit {rlim_t(*options.file_size_limit), rlim_t(*options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (options.address_space_limit) {
            rlimit stack {};
            getrlimit(RLIMIT_STACK, &stack);
            // glibc takes the soft stack limit as the default size of a new thread's stack, and
            // such stacks count against the address space; hence at most 8 << 20 = 8388608 bytes
            // here, or less where the hard limit is lower.
            stack.rlim_cur = std::min<rlim_t>(8 << 20, stack.rlim_max);
            const rlimit limit {rlim_t(*options.address_space_limit), rlim_t(*options.address_space_limit)};
            if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        // Returns only on failure, so 127 stands for a program that could not be started, as in a
        // shell.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The test gives up the child's ends. If it kept a write end itself, the streams would never
    // be seen to end, and the read below could wait forever on a child that failed before its
    // report.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(job_pipe[1]);
    // Blocks until the shell has reported its job. A child that ended earlier closes the pipe, the
    // read comes up short, and job is -1.
    if (options.in_background && read(job_pipe[0], &tool.job, sizeof tool.job) != sizeof tool.job) tool.job = -1;
    close(job_pipe[0]);
    tool.to_stdin = in_pipe[1];
    tool.from_stdout = out_pipe[0];
    tool.from_stderr = err_pipe[0];
    // A tool that has stopped reading must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return tool;
}

// The signal goes to the shell of run_as_background_job, which tool.pid names. Use it only on a
// tool started with in_background: elsewhere SIGUSR1 would reach the tool itself, whose default
// action is to end.
void bring_to_foreground(const tool_process& tool)
{
    if (tool.pid > 0) kill(tool.pid, SIGUSR1);
}

void signal_tool(const tool_process& tool, int signo)
{
    // The test on pid matters: it is -1 once the tool is reaped, and kill(-1, ...) would signal
    // every process the user may signal. For a background run this reaches the shell; the tool's
    // own id is in tool.job.
    if (tool.pid > 0) kill(tool.pid, signo);
}

// Writes without reading any output, so a text larger than the pipe holds needs a tool that keeps
// reading. False when the input is already closed or the tool no longer reads: SIGPIPE is ignored,
// so write() fails instead.
bool write_to_tool(tool_process& tool, const std::string& text)
{
    std::size_t written = 0;
    while (tool.to_stdin >= 0 && written < text.size()) {
        const ssize_t n = write(tool.to_stdin, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += std::size_t(n);
    }
    return written == text.size();
}

// Looks at all the output gathered so far, not just at what is new: an ending already there
// succeeds at once, and output that runs on past the ending in the same read does not match.
bool read_output_until(tool_process& tool, const std::string& ending, int timeout_msec)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_msec);
    while (!ends_with(tool.result.out, ending)) {
        if (msec_until(deadline) == 0 || !take_output(tool, msec_until(deadline))) return false;
    }
    return true;
}

// Returns one time for each line seen, fewer than `lines` when the time runs out or the output
// ends first.
std::vector<std::chrono::steady_clock::time_point> read_lines_timed(tool_process& tool, std::size_t lines,
                                                                    int timeout_msec)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_msec);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (;;) {
        const std::size_t have = std::size_t(std::count(tool.result.out.begin(), tool.result.out.end(), '\n'));
        // resize() gives the current time to new entries only, and earlier ones keep theirs. With
        // one time held and three lines present, the second and third get the same time, as lines
        // that came in one read do.
        times.resize(std::min(have, lines), std::chrono::steady_clock::now());
        if (times.size() == lines || msec_until(deadline) == 0 ||
            !take_output(tool, std::min(5, msec_until(deadline)))) {
            return times;
        }
    }
}

tool_result finish_tool(tool_process& tool, int timeout_msec)
{
    // Closing the input first lets a tool that reads to the end of its input finish.
    close_fd(tool.to_stdin);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_msec);
    while (msec_until(deadline) > 0 && take_output(tool, msec_until(deadline))) {
    }
    // A stream still open here means that the time ran out. The timeout covers the output: once
    // both streams have ended, waitpid below waits for the exit itself.
    if (tool.pid > 0 && (tool.from_stdout >= 0 || tool.from_stderr >= 0)) kill(tool.pid, SIGKILL);
    close_fd(tool.from_stdout);
    close_fd(tool.from_stderr);
    // Skipped where ended_within has already reaped the tool; the exit status it stored is then
    // returned as it is.
    if (tool.pid > 0) {
        int status = 0;
        waitpid(tool.pid, &status, 0);
        tool.result.exit_status = exit_status_of(status);
        tool.pid = -1;
    }
    return tool.result;
}

// Leaves the streams open, and output may still wait in the pipes when it returns true;
// finish_tool collects that.
bool ended_within(tool_process& tool, int timeout_msec)
{
    if (tool.pid <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_msec);
    for (;;) {
        int status = 0;
        if (waitpid(tool.pid, &status, WNOHANG) == tool.pid) {
            tool.result.exit_status = exit_status_of(status);
            tool.pid = -1;
            return true;
        }
        if (msec_until(deadline) == 0) return false;
        // Reading the output keeps the tool from waiting on a full pipe.
        if (!take_output(tool, std::min(5, msec_until(deadline)))) {
            // Once both streams have ended, take_output returns at once without waiting, and the
            // loop would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

namespace {

// A line of /proc/PID/status or the state letter of /proc/PID/stat, or "" where none.
std::string proc_status_line(int pid, const std::string& key)
{
    // The key includes its colon, and the value keeps the blanks after it. "" also stands for a
    // process that is gone.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return "";
}

// Polls until done() holds, for 20 s at the longest.
// Whether signo is in the signal mask that the line key of the process's status shows.
bool in_signal_mask(int pid, const std::string& key, int signo)
{
    const std::string mask = proc_status_line(pid, key);
    // Signal n is bit n - 1 of the hexadecimal mask: signal 10 is bit 9, so a mask of 200 holds
    // it.
    return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (signo - 1) & 1) != 0;
}

// Asks done() before looking at the clock, so a condition that already holds succeeds without a
// sleep.
bool poll_until(const std::function<bool()>& done)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// A signal sent before the handler is installed would take its default action, so tests wait here
// first. It returns after the guard as well, without saying which of the two happened.
void wait_until_catching(int pid, int signo)
{
    poll_until([&] { return in_signal_mask(pid, "SigCgt:", signo); });
}

// A process whose status can no longer be read has nothing pending, and so counts as having taken
// the signal.
bool wait_until_taken(int pid, int signo)
{
    // Pending for the process (ShdPnd) or for its main thread (SigPnd).
    return poll_until([&] { return !in_signal_mask(pid, "ShdPnd:", signo) && !in_signal_mask(pid, "SigPnd:", signo); });
}

bool wait_until_stopped(int pid)
{
    // "State:\tT (stopped)"
    return poll_until([&] { return proc_status_line(pid, "State:").find('T') != std::string::npos; });
}

// The capital letter singles out this state: neither "D (disk sleep)" nor "T (stopped)" contains
// an S.
bool wait_until_sleeping(int pid)
{
    // "State:\tS (sleeping)"
    return poll_until([&] { return proc_status_line(pid, "State:").find('S') != std::string::npos; });
}

std::uint64_t address_space_of(int pid)
{
    // "VmSize:\t   12345 kB"
    const std::string size = proc_status_line(pid, "VmSize:");
    // stoull skips the blanks and stops at " kB": 12345 kB gives 12345 * 1024 = 12641280 bytes. 0
    // means that the process is gone.
    return size.empty() ? 0 : 1024 * std::stoull(size);
}

// rchar counts the bytes that read calls returned, from pipes and the page cache too, not only
// what came from a disk.
std::uint64_t bytes_read_by(int pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("rchar: ", 0) == 0) return std::stoull(line.substr(7));
    }
    return 0;
}

tool_result run_tool(const std::vector<std::string>& args, const tool_options& options)
{
    tool_process tool = start_tool(args, options);
    // The input goes in while the output is read, so that neither side waits on a full pipe.
    fcntl(tool.to_stdin, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    // With no input data the loop is skipped, and finish_tool closes the pipe at once: the tool
    // sees an empty input.
    while (written < options.stdin_data.size()) {
        const ssize_t n = write(tool.to_stdin, options.stdin_data.data() + written,
                                options.stdin_data.size() - written);
        if (n > 0) {
            written += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The pipe is full, so up to 10 ms go to the tool's output, which may be what the tool
            // is blocked on.
            take_output(tool, 10);
        } else {
            break;  // the tool no longer reads
        }
    }
    return finish_tool(tool, 110000);
}

// ---- Capturing its sound ------------------------------------------------------------------

capture_result capture_device(const std::vector<std::string>& args, const tool_options& options)
{
    // samples stays empty when the run left no readable recording, so tests look at
    // tool.exit_status as well.
    capture_result result;
    result.path = temp_dir() + "/recording.wav";
    result.tool = run_tool(args, capture_options(result.path, options));
    result.samples = wav_samples(result.path);
    return result;
}

capture_result capture_file(const std::vector<std::string>& args, const tool_options& options)
{
    capture_result result;
    result.path = temp_dir() + "/out.wav";
    // "-o" goes in front of the test's arguments, so it is already set when the tool comes to
    // them.
    std::vector<std::string> with_file {"-o", result.path};
    with_file.insert(with_file.end(), args.begin(), args.end());
    result.tool = run_tool(with_file, options);
    result.samples = wav_samples(result.path);
    return result;
}

// The fixed settings keep the mixer from altering samples: 16-bit output at the tool's own rate,
// without dither or limiter. `general` must come before `sections`, since a key belongs to the
// section heading above it, and each of its settings must end in a newline.
std::string openal_config(const std::string& general, const std::string& sections, const std::string& channels)
{
    return "[general]\nchannels = " + channels + "\nsample-type = int16\nfrequency = " + std::to_string(sample_rate) +
           "\nresampler = point\ndither = false\noutput-limiter = false\n" + general + sections;
}

// The configuration is written beside the recording, whose folder must exist. The driver in the
// given options is overridden; the rest of them is kept.
tool_options capture_options(const std::string& recording, const tool_options& options)
{
    const std::string conf = recording + ".conf";
    write_file(conf, openal_config("", "[wave]\nfile = " + recording + "\n"));
    tool_options capture = options;
    capture.driver = "wave";
    capture.env.push_back("ALSOFT_CONF=" + conf);
    return capture;
}

// ---- Files and samples --------------------------------------------------------------------

namespace {

std::vector<std::string> temp_dirs;

void remove_temp_dirs()
{
    for (const auto& dir : temp_dirs) {
        // With an error_code remove_all does not throw for a folder it cannot remove; an exception
        // leaving an exit handler would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// Each byte goes through uint8_t so that one above 7F is not sign-extended: 44 AC 00 00 gives
// 0xAC44 = 44100. The caller makes sure that four bytes are there.
std::uint32_t le32(const std::string& b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

}  // namespace

std::string temp_dir()
{
    // Registered once, with the first folder; the handler then removes every folder in the list at
    // a normal exit.
    if (temp_dirs.empty()) std::atexit(remove_temp_dirs);
    std::string pattern = (std::filesystem::temp_directory_path() / "tweeq-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the new folder's path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    temp_dirs.push_back(pattern);
    return pattern;
}

// A file that cannot be opened reads as "", which the WAV readers below turn into no samples.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::int16_t> samples_of(const std::string& bytes, std::size_t from)
{
    std::vector<std::int16_t> samples;
    // Low byte first: 34 12 gives 0x1234 = 4660, and FF FF gives -1. An odd byte at the end is
    // left out.
    for (std::size_t at = from; at + 1 < bytes.size(); at += 2) {
        samples.push_back(std::int16_t(std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8)));
    }
    return samples;
}

// Flushes first, so that samples still in the stream's buffer are read too, and leaves the
// position at the end of the file.
std::vector<std::int16_t> samples_of(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) bytes.append(chunk, n);
    return samples_of(bytes);
}

// On success the wave writer owns the file, and finish_wave_file closes it; the caller must not.
// Null when the file or its header could not be made.
std::FILE* begun_wave_file()
{
    std::FILE* file = std::tmpfile();
    if (file != nullptr && begin_wave_file(file) != SE_NO_ERROR) {
        (void)finish_wave_file();  // closes it
        return nullptr;
    }
    return file;
}

std::vector<std::int16_t> finished_samples(std::FILE* wave_file)
{
    // Read before the writer closes the file, which has no name to read it by; the reading ends
    // at the end of the file, where the writer goes on.
    std::vector<std::int16_t> samples = samples_of(wave_file);
    EXPECT_EQ(finish_wave_file(), SE_NO_ERROR);
    // samples_of read the header as if it were samples too; its size in bytes over the bytes of a
    // sample is the number to take off.
    samples.erase(samples.begin(), samples.begin() + wave_header_size / bytes_per_sample);
    return samples;
}

// Gives the first data chunk as it stands, without looking at the format, so several channels
// would come interleaved.
std::vector<std::int16_t> wav_samples(const std::string& path)
{
    const std::string bytes = read_file(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = le32(bytes, at + 4);
        // substr stops at the end of the file, so a size larger than what is there gives the
        // samples that are.
        if (bytes.compare(at, 4, "data") == 0) return samples_of(bytes.substr(at + 8, size));
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<std::vector<std::int16_t>> wav_channels(const std::string& path)
{
    const std::string bytes = read_file(path);
    // Starts at the last RIFF header in the file and ignores what stands before it, whereas
    // wav_samples expects one at the very start.
    const std::size_t riff = bytes.rfind("RIFF");
    if (riff == std::string::npos || bytes.size() < riff + 12 || bytes.compare(riff + 8, 4, "WAVE") != 0) return {};
    std::size_t channels = 0;
    std::string data;
    for (std::size_t at = riff + 12; at + 8 <= bytes.size();) {
        // A size past the end (a writer that did not finish) reaches to the end.
        const std::size_t size = std::min<std::size_t>(le32(bytes, at + 4), bytes.size() - at - 8);
        // The chunk's content starts at at + 8: its channel count is at offset 2 and its bits per
        // sample at offset 14. Depths other than 16 leave channels at 0, and the result is then
        // empty.
        if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16 && std::uint8_t(bytes[at + 22]) == 16) {
            channels = std::uint8_t(bytes[at + 10]) | std::size_t(std::uint8_t(bytes[at + 11])) << 8;
        }
        if (bytes.compare(at, 4, "data") == 0) data = bytes.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    if (channels == 0) return {};
    const std::vector<std::int16_t> frames = samples_of(data);
    std::vector<std::vector<std::int16_t>> each(channels);
    // Frames are interleaved: of two channels, samples 0, 2, 4 go to the first and 1, 3, 5 to the
    // second.
    for (std::size_t k = 0; k < frames.size(); ++k) each[k % channels].push_back(frames[k]);
    return each;
}

// Like capture_device, but with a chosen output layout and further general settings. The samples
// are returned for each channel, and the run's own result goes into `tool`.
std::vector<std::vector<std::int16_t>> capture_channels(const std::vector<std::string>& args,
                                                        const std::string& channels, const std::string& general,
                                                        tool_result& tool)
{
    const std::string recording = temp_dir() + "/channels.wav";
    const std::string conf = recording + ".conf";
    write_file(conf, openal_config(general, "[wave]\nfile = " + recording + "\n", channels));
    tool_options capture;
    capture.driver = "wave";
    capture.env.push_back("ALSOFT_CONF=" + conf);
    tool = run_tool(args, capture);
    return wav_channels(recording);
}

std::size_t first_sound(const std::vector<std::int16_t>& samples, std::size_t from)
{
    while (from < samples.size() && samples[from] == 0) ++from;
    // Equals samples.size() when only silence is left, which callers use as the test for no sound.
    return from;
}

// ---- Expected sound -----------------------------------------------------------------------

std::vector<std::int16_t> expected_samples(const std::vector<segment>& segments)
{
    std::vector<std::int16_t> samples;
    for (const segment& s : segments) {
        const segment_size size = segment_samples(s.msec);
        const std::size_t at = samples.size();
        samples.resize(at + size.total_samples);
        // The pointer is taken after resize(), which may have moved the samples. Each segment is
        // written whole, from its sample 0 to its end.
        write_data(samples.data() + at, s.freq, size.ramp_samples, size.total_samples, 0, size.total_samples);
    }
    return samples;
}

std::uint64_t total_samples(const std::vector<segment>& segments)
{
    std::uint64_t total = 0;
    for (const segment& s : segments) total += segment_samples(s.msec).total_samples;
    return total;
}

double note_hz(int n)
{
    // Note 69 is 440 Hz and twelve steps double it: 81 gives 880 Hz, and 60 about 261.63 Hz.
    return 440 * std::pow(2.0, (n - 69) / 12.0);
}

// ---- Comparing samples --------------------------------------------------------------------

testing::AssertionResult holds_samples(const std::vector<std::int16_t>& sound,
                                       const std::vector<std::int16_t>& expected, const sample_match& how)
{
    std::size_t offset = 0;  // where the expected samples start in the sound
    if (how.after_silence) {
        const std::size_t expected_lead = first_sound(expected), sound_lead = first_sound(sound);
        if (expected_lead == expected.size()) return testing::AssertionFailure() << "the expected sound is silent";
        if (sound_lead == sound.size()) return testing::AssertionFailure() << "nothing sounds";
        if (sound_lead < expected_lead) {
            return testing::AssertionFailure() << "the sound starts at sample " << sound_lead << ", before the "
                                               << expected_lead << " samples of silence expected";
        }
        // With 3 silent samples expected and 10 recorded before the sound, the comparison starts
        // at sample 7; the first 7 are extra silence.
        offset = sound_lead - expected_lead;
    }
    // How many expected samples the sound is long enough to hold. They are compared before the
    // length is judged, so a wrong sample is reported ahead of a missing end.
    const std::size_t present = std::min(expected.size(), sound.size() - std::min(offset, sound.size()));
    for (std::size_t i = 0; i < present; ++i) {
        if (sound[offset + i] != expected[i]) {
            return testing::AssertionFailure()
                   << "sample " << i << " is " << sound[offset + i] << ", expected " << expected[i];
        }
    }
    // The number that must be present: all of them, those up to the last one that is not zero, or
    // none.
    std::size_t needed = expected.size();
    if (how.holds == extent::to_last_sound) {
        while (needed > 0 && expected[needed - 1] == 0) --needed;
    } else if (how.holds == extent::any_prefix) {
        needed = 0;
    }
    if (present < needed) {
        return testing::AssertionFailure() << "the sound ends " << needed - present << " samples early"
                                           << (needed < expected.size() ? ", before the last sound expected" : "");
    }
    const std::size_t end = offset + expected.size();
    if (how.then == trailer::nothing && sound.size() > end) {
        return testing::AssertionFailure() << "the sound holds " << sound.size() - end << " samples too many";
    }
    if (how.then == trailer::silence) {
        // Where the sound ended early, end lies past its size and the loop does not run.
        for (std::size_t i = end; i < sound.size(); ++i) {
            if (sound[i] != 0) return testing::AssertionFailure() << "sound after the end, at sample " << i - offset;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult same_samples(const std::vector<std::int16_t>& sound, const std::vector<std::int16_t>& expected)
{
    return holds_samples(sound, expected, {});
}

testing::AssertionResult played_exactly(const std::vector<std::int16_t>& recorded,
                                        const std::vector<std::int16_t>& expected)
{
    // A recording may have silence before the first sound and after the last, as the device runs
    // before and after the tool's samples; silence inside must match exactly.
    return holds_samples(recorded, expected, {.after_silence = true, .then = trailer::silence});
}

namespace {

// OpenAL Soft 1.24 ramps a voice down when its source is paused, and up again when it plays on,
// over this many samples, and a server may shape the ramps further (PipeWire's): the ramp down
// is of the samples after the pause, which are heard again after it, the ramp up of the
// samples from there on.
constexpr std::size_t pause_ramp_samples = 64;

// The length of a ramp down at `at`: up to pause_ramp_samples samples of any value with
// silence right after; 0 where there is none.
std::size_t ramp_down_at(const std::vector<std::int16_t>& recorded, std::size_t at)
{
    // Starts at 1 because the callers have already found recorded[at] to be other than zero. A
    // ramp that runs into the end of the recording gives 0.
    for (std::size_t k = 1; k <= pause_ramp_samples && at + k < recorded.size(); ++k) {
        if (recorded[at + k] == 0) return k;
    }
    return 0;
}

// The length of a ramp up at `at`, where the recording takes up again after silence: up to
// pause_ramp_samples samples of any value, after which it holds the expected samples from
// expected[heard] plus that length on (32 of them in a row); 0 where there is none.
std::size_t ramp_up_at(const std::vector<std::int16_t>& recorded, std::size_t at,
                       const std::vector<std::int16_t>& expected, std::size_t heard)
{
    // Takes the shortest ramp after which 32 samples agree. Fewer than 32 expected samples beyond
    // the ramp never match, so a ramp that close to the end is not recognised.
    for (std::size_t k = 1; k <= pause_ramp_samples; ++k) {
        bool exact = true;
        for (std::size_t j = 0; j < 32 && exact; ++j) {
            exact = at + k + j < recorded.size() && heard + k + j < expected.size() &&
                    recorded[at + k + j] == expected[heard + k + j];
        }
        if (exact) return k;
    }
    return 0;
}

}  // namespace

// Walks the recording with `at` and counts the expected samples found with `heard`; neither goes
// back. Expected 5 6 7 8 and recorded 0 5 6 0 0 7 8 0: the zeros are passed over, heard reaches 4,
// and the sound is whole.
testing::AssertionResult played_with_pauses(const std::vector<std::int16_t>& recorded,
                                            const std::vector<std::int16_t>& expected)
{
    // Silence can stand for silence expected as well as for a pause: it is taken as expected
    // silence where that comes next, which never keeps a later sample from being found. Around
    // a pause the sound may be ramped down (those samples are heard again after it) and up.
    std::size_t heard = 0;
    for (std::size_t at = 0; at < recorded.size(); ++at) {
        const bool after_silence = at > 0 && recorded[at - 1] == 0;
        if (heard < expected.size() && recorded[at] == expected[heard]) {
            ++heard;
        } else if (recorded[at] == 0) {
            continue;
        } else if (const std::size_t up = after_silence ? ramp_up_at(recorded, at, expected, heard) : 0; up > 0) {
            // The loop's own ++at adds the last step: a ramp of 10 moves at by 9 here. The ramped
            // samples stand for expected ones, so heard moves by the full 10.
            at += up - 1;
            heard += up;
        } else if (const std::size_t down = ramp_down_at(recorded, at); down > 0) {
            // heard stays where it is, because the samples of a ramp down are heard again at full
            // level after the pause.
            at += down - 1;
        } else {
            return testing::AssertionFailure()
                   << "recorded sample " << at << " is " << recorded[at] << " where "
                   << (heard < expected.size()
                           ? "sample " + std::to_string(heard) + ", " + std::to_string(expected[heard]) + ", or silence"
                           : std::string("only silence"))
                   << " was expected";
        }
    }
    if (heard < expected.size()) {
        return testing::AssertionFailure()
               << "only " << heard << " of the " << expected.size() << " samples were heard";
    }
    return testing::AssertionSuccess();
}

// Walks as played_with_pauses does, but where that fails this looks for the place further on in
// the expected sound where the recording continues, and counts what was skipped.
std::size_t missing_samples(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected)
{
    std::size_t e = 0, missing = 0;
    const auto found_again = [&](std::size_t at, std::size_t from) {
        // expected is read without a check of its own: the search below calls this only while k +
        // 32 stays within the expected samples.
        for (std::size_t j = 0; j < 32; ++j) {
            if (at + j >= recorded.size() || recorded[at + j] != expected[from + j]) return false;
        }
        return true;
    };
    for (std::size_t at = 0; at < recorded.size() && e < expected.size(); ++at) {
        const bool after_silence = at > 0 && recorded[at - 1] == 0;
        if (recorded[at] == expected[e]) {
            ++e;
            continue;
        }
        if (recorded[at] == 0) continue;
        if (const std::size_t up = after_silence ? ramp_up_at(recorded, at, expected, e) : 0; up > 0) {
            at += up - 1;
            e += up;
            continue;
        }
        if (const std::size_t down = ramp_down_at(recorded, at); down > 0) {
            at += down - 1;
            continue;
        }
        std::size_t k = e + 1;
        while (k + 32 <= expected.size() && !found_again(at, k)) ++k;
        // The recording continues nowhere in the expected sound, so everything from e on counts as
        // missing.
        if (k + 32 > expected.size()) return missing + expected.size() - e;
        // With e at 100 and the sound found again at k = 164, 64 samples are missing; recorded[at]
        // was expected[164], so the walk goes on from 165.
        missing += k - e;
        e = k + 1;
    }
    return missing + expected.size() - e;
}

// Cuts the recording into one piece for each part and judges each with played_exactly, so any
// length of silence may stand between parts. Each part must hold a sound, since played_exactly
// fails on a silent one.
testing::AssertionResult played_in_turn(const std::vector<std::int16_t>& recorded,
                                        const std::vector<std::vector<std::int16_t>>& parts)
{
    std::size_t at = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::size_t sound = first_sound(recorded, at), lead = first_sound(parts[k]);
        // Steps back from the first sound by the part's own leading silence: sound at 500 and a
        // lead of 1 put the start at 499. Where there is too little silence, the piece starts at
        // `at` and played_exactly reports the early sound.
        const std::size_t start = sound >= at + lead ? sound - lead : at;
        // The last piece takes the whole rest of the recording, so that any sound after the last
        // part is found as well.
        const std::size_t end = k + 1 == parts.size() ? recorded.size()
                                                      : std::min(recorded.size(), start + parts[k].size());
        const std::vector<std::int16_t> piece(recorded.begin() + std::ptrdiff_t(at),
                                              recorded.begin() + std::ptrdiff_t(end));
        const testing::AssertionResult heard = played_exactly(piece, parts[k]);
        if (!heard) return testing::AssertionFailure() << "part " << k + 1 << ": " << heard.message();
        at = end;
    }
    return testing::AssertionSuccess();
}

// ---- Judging a recording at the sink's rate -----------------------------------------------

testing::AssertionResult heard_whole(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                                     const std::vector<std::vector<std::int16_t>>& parts, pauses where, fidelity as)
{
    std::vector<std::int16_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    // Exact samples survive only without resampling, so this way needs equal rates. With pauses
    // anywhere the parts are compared as one sound; otherwise silence may only come between them.
    if (as == fidelity::exact) {
        if (recorded_rate != sample_rate) {
            return testing::AssertionFailure() << "a recording at " << recorded_rate << " Hz cannot hold the samples";
        }
        return where == pauses::anywhere ? played_with_pauses(recorded, all) : played_in_turn(recorded, parts);
    }
    const rate_comparison compared = compare_at_rate(recorded, recorded_rate, all, sample_rate);
    if (!compared.whole) return compared.whole;
    // Written as a negated comparison so that a level that is not a number fails too, as every
    // comparison with NaN is false.
    if (!(std::abs(compared.level_db) <= level_tolerance_db)) {
        return testing::AssertionFailure() << "heard whole, but " << compared.level_db << " dB from the file's level";
    }
    return testing::AssertionSuccess();
}
