#include "process/interruption.h"
#include "process/interruption_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::array interrupting_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// The signals of the terminal's job control (Ctrl-Z, and a background job that reads from or
// writes to the terminal): each stops the process.
constexpr std::array stopping_signals = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t interrupting_signal = 0;
volatile std::sig_atomic_t read_to_end = -1;
// The read end of a pipe whose write end is closed: it reads as ended at once.
int ended_input = -1;

// The main thread waits in a device call that need not return soon (a sound server that does
// not answer): an interrupting signal then ends the process at once.
volatile std::sig_atomic_t in_device_call = 0;
// The main thread is in the device stream, which looks for a requested stop at every look at
// the device; a stop signal is then left to it, so that it pauses the sound first.
volatile std::sig_atomic_t stops_looked_at = 0;
volatile std::sig_atomic_t requested_stop = 0;
// What the writer of the .wav file does with it where the process may end at once (see
// finish_on_sudden_end): lock-free atomics, which a handler may read whole.
std::atomic<file_step> bring_file_up_to_date {nullptr};
std::atomic<file_step> finish_file_at_once {nullptr};
static_assert(std::atomic<file_step>::is_always_lock_free);

// Times the process continued after a stop (SIGCONT), whoever stopped it, and the steady clock
// (CLOCK_MONOTONIC, which clock_gettime reads safely in a handler) when it last did, in
// nanoseconds: a lock-free atomic, which a handler may write and the main thread read whole.
volatile std::sig_atomic_t continuations = 0;
std::atomic<std::int64_t> last_continuation {0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The .wav file written so far finished, for a process that ends now.
void finish_file_now()
{
    const file_step finish = finish_file_at_once.load();
    if (finish != nullptr) finish();
}

// Raises signo with its default action, which ends or stops the process; returns the action
// that signo had.
struct sigaction raise_by_default(int signo)
{
    struct sigaction by_default = {};
    struct sigaction previous = {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signo, &by_default, &previous);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signo);  // after a stop it returns once the process continues
    return previous;
}

// Ends the process by signo's default action.
[[noreturn]] void die_by(int signo)
{
    raise_by_default(signo);
    _exit(128 + signo);
}

// The handler notes the signal; the run stops in its own flow. A read of the text input may
// be waiting (or about to wait) for a line that never comes: its descriptor is replaced by one
// that reads as ended, which also covers a signal that arrives just before the read. Where
// the flow cannot stop soon, inside a device call, the .wav file is finished here and the
// process ends at once; so it does at a second signal (but SIGPIPE, which the run's own last
// writes may raise on its way out), as `timeout` sends one to the tool and one to its group.
extern "C" void note_interruption(int signo)
{
    const int saved_errno = errno;
    if (interrupting_signal != 0 && signo != SIGPIPE) {
        finish_file_now();
        die_by(signo);
    }
    if (interrupting_signal == 0) interrupting_signal = signo;
    if (in_device_call != 0) {
        finish_file_now();
        die_by(signo);
    }
    if (read_to_end >= 0 && ended_input >= 0) dup2(ended_input, read_to_end);
    errno = saved_errno;
}

// A stop while sound plays is left to the device stream, which pauses the sound first (see
// act_on_requested_stop). Elsewhere nothing plays, and the process stops at once; a read that
// the stop came in restarts when the process continues (SA_RESTART).
extern "C" void note_stop(int signo)
{
    const int saved_errno = errno;
    if (stops_looked_at != 0 && in_device_call == 0) {
        requested_stop = signo;
    } else {
        stop_by(signo);
    }
    errno = saved_errno;
}

extern "C" void note_continuation(int)
{
    const int saved_errno = errno;
    timespec now {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
    last_continuation.store(std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    continuations = continuations + 1;
    // A stop that was requested and not yet acted on is void, as a stop signal still pending is.
    requested_stop = 0;
    errno = saved_errno;
}

// Catches signo with handler, unless whoever started the tool ignores it (nohup, a background
// job): then it stays ignored.
void catch_signal(int signo, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signo, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(signo, &action, nullptr);
}

}  // namespace

void catch_interruptions()
{
    int ends[2];
    if (pipe(ends) == 0) {
        close(ends[1]);
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ended_input = ends[0];
    }
    // Without SA_RESTART, so that a read or write in progress returns.
    for (const int signo : interrupting_signals) catch_signal(signo, note_interruption, 0);
    for (const int signo : stopping_signals) catch_signal(signo, note_stop, SA_RESTART);
    catch_signal(SIGCONT, note_continuation, SA_RESTART);
    (void)std::signal(SIGXFSZ, SIG_IGN);  // cannot fail for a valid signal
}

int interruption()
{
    return interrupting_signal;
}

void end_reads_on_interruption(int fd)
{
    read_to_end = fd;
    if (fd >= 0 && interrupting_signal != 0 && ended_input >= 0) dup2(ended_input, fd);
}

void die_of_interruption()
{
    die_by(interrupting_signal);
}

void finish_on_sudden_end(file_step up_to_date, file_step at_once)
{
    // Let go of first, taken on last: a signal in between finds either both steps or none.
    finish_file_at_once.store(nullptr);
    bring_file_up_to_date.store(up_to_date);
    finish_file_at_once.store(at_once);
}

void look_at_stops(bool looking)
{
    stops_looked_at = looking ? 1 : 0;
}

void request_stop(int signo)
{
    requested_stop = signo;
}

int take_requested_stop()
{
    const int signo = requested_stop;
    requested_stop = 0;
    return signo;
}

int continued_count()
{
    return continuations;
}

std::chrono::steady_clock::time_point continued_at()
{
    // The handler writes the time before it counts: read after the count, the time is at least
    // as new as the count.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_continuation.load()));
}

void begin_device_call()
{
    const file_step up_to_date = bring_file_up_to_date.load();
    if (up_to_date != nullptr) up_to_date();
    in_device_call = 1;
    if (interrupting_signal != 0) {
        finish_file_now();
        die_by(interrupting_signal);
    }
}

void end_device_call()
{
    in_device_call = 0;
}

void stop_by(int signo)
{
    const struct sigaction caught = raise_by_default(signo);
    sigaction(signo, &caught, nullptr);
}

sigset_t block_handled_signals()
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int signo : interrupting_signals) sigaddset(&blocked, signo);
    for (const int signo : stopping_signals) sigaddset(&blocked, signo);
    sigaddset(&blocked, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    return previous;
}
