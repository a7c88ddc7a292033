// Running the built tool as a user would, and reading and comparing the samples it and OpenAL
// Soft's wave writer put into .wav files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sound.h"

// ---- The tool's format --------------------------------------------------------------------

// What the tests work out from the tool's format (sound.h): samples of bytes_per_sample
// bytes, sample_rate of them a second, in .wav files behind a header of wave_header_size
// bytes. The values a test checks the tool against stay worked out by hand in the test.
inline constexpr std::uint64_t bytes_per_second = sample_rate * bytes_per_sample;
inline constexpr double samples_per_ms = double(sample_rate) / 1000;

// The whole samples of msec milliseconds (the part of a sample left over is dropped).
constexpr std::uint64_t samples_of_ms(std::uint64_t msec)
{
    return msec * sample_rate / 1000;
}

// The length of a .wav file of the tool's that holds `samples` samples.
constexpr std::uint64_t wav_file_size(std::uint64_t samples)
{
    return wave_header_size + bytes_per_sample * samples;
}

// ---- Running the tool ---------------------------------------------------------------------

struct tool_result {
    std::string out;
    std::string err;
    int exit_status = -1;
};

struct tool_options {
    // The program run in the tool's place with its own first arguments (a tool that records what
    // its device did, say); empty for the built tool.
    std::vector<std::string> program;
    std::string stdin_data;        // written to the tool's standard input, then closed
    std::vector<std::string> env;  // extra NAME=VALUE entries
    std::string driver = "null";   // ALSOFT_DRIVERS for the run
    // Files for the tool's standard streams instead of the test's pipes; the output files are
    // created or emptied. What goes into them is not in the result's out and err.
    std::string stdin_file, stdout_file, stderr_file;
    std::vector<int> closed;  // standard descriptors (0, 1, 2) the tool starts without
    // The size no file of the tool's may grow beyond (RLIMIT_FSIZE), as on a disk that fills
    // up. SIGXFSZ keeps its default action: the tool must ignore it itself to see the writes fail.
    std::optional<std::uint64_t> file_size_limit;
    // The size the tool's address space may not grow beyond (RLIMIT_AS, as "ulimit -v" sets it),
    // with the stack limit of a shell's defaults, 8 MiB: each thread then asks for that much.
    std::optional<std::uint64_t> address_space_limit;
    // The tool leads a process group of its own, as a shell's job does: the terminal's stop
    // signals (SIGTSTP, SIGTTIN, SIGTTOU) then stop it, where in an orphaned group they would not.
    bool own_process_group = false;
    // A terminal (its path) that the tool starts with as its controlling terminal, in a session
    // of its own, as a terminal window starts its shell: "/dev/tty" then names it.
    std::string controlling_terminal;
    // With controlling_terminal: the tool starts in the background of its terminal, as a shell's
    // job after "bg": the started process stays in the foreground as the session's shell, the
    // tool runs in its child (tool_process::job), and the shell ends as the tool does.
    bool in_background = false;
};

// The NULL-terminated pointers into strings that execve and execvpe take; valid while the
// strings are neither changed nor destroyed.
std::vector<char*> pointers_to(std::vector<std::string>& strings);

// What the tool itself wrote on standard error: OpenAL Soft's own log lines ("AL lib:" from
// 1.19, "[ALSOFT]" from 1.24) left out.
std::string own_lines(const std::string& err);

// Runs the tool with the given arguments (not including the program name).
tool_result run_tool(const std::vector<std::string>& args, const tool_options& options = {});

// The tool running with its standard input, output and error on pipes held by the test;
// stdin_data of the options is not used.
struct tool_process {
    int pid = -1;
    int job = -1;  // the tool itself, where it runs as a shell's background job (in_background)
    int to_stdin = -1;
    int from_stdout = -1;
    int from_stderr = -1;
    tool_result result;  // what the tool wrote so far; the exit status once finished
};
tool_process start_tool(const std::vector<std::string>& args, const tool_options& options = {});

// Sends signo to the tool while it runs; nothing once it has ended and been collected (its
// process id is then no longer its own).
void signal_tool(const tool_process& tool, int signo);

// Hands the terminal of a tool started in_background to the tool's process group and continues
// it, as "fg" does.
void bring_to_foreground(const tool_process& tool);

// Writes all of text to the tool's standard input; false when the tool no longer reads.
bool write_to_tool(tool_process& tool, const std::string& text);

// Reads the tool's output until its standard output ends with `ending`, or until the tool
// closes it, or until timeout_msec pass (only a guard against a hung run). Returns whether
// the ending was seen.
bool read_output_until(tool_process& tool, const std::string& ending, int timeout_msec = 20000);

// Reads the tool's standard output until it holds `lines` lines (or the tool closes it, or
// timeout_msec pass); returns for each line the steady clock's time when it was first read.
std::vector<std::chrono::steady_clock::time_point> read_lines_timed(tool_process& tool, std::size_t lines,
                                                                    int timeout_msec = 20000);

// Closes the tool's standard input, reads the rest of its output and waits for it to end;
// a tool still running after timeout_msec is killed. Returns everything it wrote.
tool_result finish_tool(tool_process& tool, int timeout_msec = 20000);

// Waits up to timeout_msec for the tool to end, reading its output meanwhile; true when it
// did (its exit status is then in the result, and finish_tool only collects the rest).
bool ended_within(tool_process& tool, int timeout_msec);
// The exit status a shell shows for a waitpid status: 128 + the signal that ended the process.
int exit_status_of(int wait_status);

// The running tool's state, as Linux's /proc tells it. Each wait has only a guard against a
// tool that never gets there.
// Waits until the process catches signo: until then, a signal would find the default action.
void wait_until_catching(int pid, int signo);
// Waits until a signo sent to the process has been taken by it: a second one sent before that
// would merge with it. False when it is still pending.
bool wait_until_taken(int pid, int signo);
// Waits until the process is stopped (by a stop signal); false when it is not.
bool wait_until_stopped(int pid);
// Waits until the process sleeps (it waits for something: a reader of a named pipe, input, a
// device); false when it does not.
bool wait_until_sleeping(int pid);
// The size of the process's address space (VmSize), in bytes; 0 where it cannot be read.
std::uint64_t address_space_of(int pid);
// The bytes the process has read so far, from files, pipes and devices (rchar of /proc/PID/io).
std::uint64_t bytes_read_by(int pid);

// ---- Capturing its sound ------------------------------------------------------------------

// A run of the tool and the sound it made, read from a .wav file in a fresh directory.
struct capture_result {
    tool_result tool;
    std::string path;                   // the .wav file
    std::vector<std::int16_t> samples;  // its samples (wav_samples)
};

// Runs the tool through OpenAL Soft's wave writer, which records what the device played:
// everything, leading silence included.
capture_result capture_device(const std::vector<std::string>& args, const tool_options& options = {});

// Runs the tool with "-o" and the file in front of the arguments: what it wrote there.
capture_result capture_file(const std::vector<std::string>& args, const tool_options& options = {});

// OpenAL Soft's configuration for the tests' runs: in [general] the tool's own format (mono,
// 16-bit samples at sample_rate, so that nothing converts it) without resampling, dither or
// limiter, and the further `general` lines; then the further sections in `sections`.
std::string openal_config(const std::string& general = "", const std::string& sections = "",
                          const std::string& channels = "mono");

// Options that run the tool through OpenAL Soft's wave writer (as capture_device does),
// recording into the file `recording`; the configuration is written beside it.
tool_options capture_options(const std::string& recording, const tool_options& options = {});

// ---- Files and samples --------------------------------------------------------------------

// A fresh empty directory for one test; removed at exit of the test process.
std::string temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The 16-bit little-endian samples in bytes from byte `from` on (none when it holds fewer);
// an odd last byte is left out.
std::vector<std::int16_t> samples_of(const std::string& bytes, std::size_t from = 0);
// The same of everything a stream holds from its start (flushed first).
std::vector<std::int16_t> samples_of(std::FILE* stream);
// A temporary .wav file that the writer has begun and holds, as "-o" begins one (nullptr if
// none can be made), and the samples of such a file as the writer finishes and closes it.
std::FILE* begun_wave_file();
std::vector<std::int16_t> finished_samples(std::FILE* wave_file);

// The 16-bit samples of a canonical 44-byte-header .wav file (after checking its header),
// or of the data chunk of any RIFF/WAVE file (for OpenAL Soft's wave writer).
std::vector<std::int16_t> wav_samples(const std::string& path);
// Each channel of a 16-bit PCM .wav file of any channels, one vector a channel: of the last
// RIFF/WAVE in the file, as OpenAL Soft's wave writer begins another one in the same file where
// its device is reset.
std::vector<std::vector<std::int16_t>> wav_channels(const std::string& path);

// What each channel of the device played, through OpenAL Soft's wave writer with an output of
// `channels` (OpenAL Soft's name for it: mono, stereo, quad, surround51, ...) and the further
// [general] lines `general`; the tool's run into `tool`.
std::vector<std::vector<std::int16_t>> capture_channels(const std::vector<std::string>& args,
                                                        const std::string& channels, const std::string& general,
                                                        tool_result& tool);

// The index of the first sample from `from` on that is not silent; the size where none is.
std::size_t first_sound(const std::vector<std::int16_t>& samples, std::size_t from = 0);

// ---- Expected sound -----------------------------------------------------------------------

// A tone (freq Hz) or a silence (freq 0) of msec milliseconds, as a sending hands it to the sink.
struct segment {
    double freq;
    double msec;
};

// The samples of consecutive segments as the sink computes them: through the tool's own
// synthesis (segment_samples and write_data), which synthesis_test and wav_test check against
// values worked out apart. With it, a test checks which segments a run sends, and that the
// device plays what was computed.
std::vector<std::int16_t> expected_samples(const std::vector<segment>& segments);

// Total length in samples of a sequence of segments (segment_samples, as above).
std::uint64_t total_samples(const std::vector<segment>& segments);

// The frequency of MIDI note n, 440 Hz × 2^((n − 69) / 12): the tests' own, apart from the
// player's.
double note_hz(int n);

// ---- Comparing samples --------------------------------------------------------------------

// How much of the expected samples a sound must hold: all of them; all up to their last sound
// (their trailing silence may be missing); or any first part of them (a sound cut short).
enum class extent { whole, to_last_sound, any_prefix };
// What the sound may hold after them.
enum class trailer { nothing, silence, anything };

struct sample_match {
    // They start where the sound's leading silence ends, lined up by their own leading
    // silence (as in a recording of the device); otherwise at the sound's first sample.
    bool after_silence = false;
    extent holds = extent::whole;
    trailer then = trailer::nothing;
};

// Whether the sound holds the expected samples as `how` says; otherwise names the first
// sample that differs (counted from the first expected one), or what is missing or too much.
testing::AssertionResult holds_samples(const std::vector<std::int16_t>& sound,
                                       const std::vector<std::int16_t>& expected, const sample_match& how);

// Exactly the expected samples, and nothing else.
testing::AssertionResult same_samples(const std::vector<std::int16_t>& sound,
                                      const std::vector<std::int16_t>& expected);

// A recording of the device: after its leading silence exactly the expected samples, and
// nothing but silence after them.
testing::AssertionResult played_exactly(const std::vector<std::int16_t>& recorded,
                                        const std::vector<std::int16_t>& expected);

// The expected samples, all of them and in order, with nothing but silence before, between and
// after them: what a sound that was paused (and the parts of it sent one after another) gives.
// At a pause the sound may ramp down and up again over 64 samples, as OpenAL Soft 1.24 pauses a
// source (and a server may shape the ramps): the samples ramped down are heard again after the
// pause, whole once the ramp up is over, every sample in its place.
testing::AssertionResult played_with_pauses(const std::vector<std::int16_t>& recorded,
                                            const std::vector<std::int16_t>& expected);

// How many of the expected samples the recording lacks: silence in it may be a pause (ramped as
// played_with_pauses allows); where a sample differs, the sound is found again further on in
// the expected samples (32 samples in a row), and what was skipped counts as missing.
std::size_t missing_samples(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected);

// The parts played one after another, each after some silence, and only silence after the last.
testing::AssertionResult played_in_turn(const std::vector<std::int16_t>& recorded,
                                        const std::vector<std::vector<std::int16_t>>& parts);

// ---- Judging a recording at the sink's rate -----------------------------------------------

// Where a recording may come apart from the expected sound: only between its parts, each of
// which comes after some silence (the lines of an input: played_in_turn, of one part
// played_exactly), or anywhere, where the sound was paused (played_with_pauses, of the parts one
// after another).
enum class pauses { between_parts, anywhere };

// What a channel of a sink is to hold of the tool's samples: the samples themselves (a sink at
// the tool's rate, and OpenAL Soft configured to pass them on untouched), or the sound they
// make, resampled or dithered on its way (a sink at another rate, or OpenAL Soft's own settings).
enum class fidelity { exact, sound };

// How far from the file's the level of a channel that holds the sound may be, in dB.
inline constexpr double level_tolerance_db = 0.1;

// Whether a recording of one channel of a sink at `recorded_rate` holds the parts that "-o"
// writes, whole. Exactly: sample for sample, at the tool's own rate (as above). As sound: heard
// whole by heard_whole_at_rate (resampled.h), at any rate, with pauses anywhere (so between
// parts too), and its level within level_tolerance_db of the parts' (level_difference_db).
testing::AssertionResult heard_whole(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                                     const std::vector<std::vector<std::int16_t>>& parts,
                                     pauses where = pauses::between_parts, fidelity as = fidelity::exact);

// Whether this build is instrumented by AddressSanitizer, whose shadow memory takes terabytes of
// address space: the instrumented tool cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif
