// What the fuzz targets that run the whole tool (tweeq_main) share: a folder of their own for
// the files of a run, a limit on the size of every file while the tool runs, standard output
// kept in a file for each run (standard error is left to libFuzzer's reports), a clean start of each run, and the
// checks of what a run leaves: a status as documented, a .wav file finished with whole samples.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sound.h"
#include "tweeq.h"

namespace tool_run {

// How large a file may grow while the tool runs: about three seconds of samples. Past it every
// write fails, as on a full disk, so that no input writes for long (a tone of hours is one
// argument).
constexpr rlim_t file_limit = rlim_t {256} * 1024;

inline std::string work_dir;
inline rlimit usual_file_limit {RLIM_INFINITY, RLIM_INFINITY};
// Where the tool's standard output goes, a run at a time.
inline std::string output_path;

inline void remove_work_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(work_dir, ignored);
}

// A fresh folder under $TMPDIR (or /tmp) for the files of the runs, removed at exit; the limit
// that the process had. Called from LLVMFuzzerInitialize.
inline void prepare(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    work_dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tweeq-fuzz-" + name + "-XXXXXX";
    if (mkdtemp(work_dir.data()) == nullptr) std::abort();
    if (std::atexit(remove_work_dir) != 0) std::abort();
    if (getrlimit(RLIMIT_FSIZE, &usual_file_limit) != 0) std::abort();
    output_path = work_dir + "/stdout";
    if (std::freopen(output_path.c_str(), "w+", stdout) == nullptr) std::abort();
}

// Standard output a new empty file, and both streams without the error of a run before: a run
// that could not write its text must not fail the next one. (Opened anew each time: libFuzzer's
// -close_fd_mask puts /dev/null on descriptor 1 after the targets' initialisation.)
inline void clear_output()
{
    if (std::freopen(output_path.c_str(), "w+", stdout) == nullptr) std::abort();
    std::clearerr(stderr);
}

// What the run wrote on standard output.
inline std::string output()
{
    if (std::fflush(stdout) != 0) std::clearerr(stdout);
    std::string text;
    std::FILE* file = std::fopen(output_path.c_str(), "rb");
    if (file == nullptr) std::abort();
    std::array<char, 4096> chunk {};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) text.append(chunk.data(), n);
    (void)std::fclose(file);  // read only
    return text;
}

// The limit is the soft one, and holds only while the tool runs: libFuzzer's own process
// (the parent of -jobs and -fork) never has it, and its logs, which grow past it in a long
// campaign, can always be written.
inline void limit_files(bool limited)
{
    rlimit limit = usual_file_limit;
    if (limited) limit.rlim_cur = std::min(file_limit, usual_file_limit.rlim_max);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

// What a run gave: its exit status, and what it wrote on standard output.
struct result {
    int exit_status;
    std::string out;
};

// Whether the text ends with the line that the driver writes for a failure, and which one. (It
// follows an echoed piece of a line at once: the echo writes the piece as it was read.)
inline bool ends_with_exit_message(const std::string& out, sound_error& status)
{
    for (std::uint32_t code = SE_NO_ERROR; code <= SE_INVALID_FILE_FORMAT + 1; ++code) {
        const char* message = exit_message(sound_error(code));
        if (message == nullptr) continue;
        const std::string line = message;
        if (out.size() >= line.size() && out.compare(out.size() - line.size(), line.size(), line) == 0) {
            status = sound_error(code);
            return true;
        }
    }
    return false;
}

// The exit status says what the message says: 0 without a message, 1 with one (or where the text
// could not all be written: standard output may fill its file). Nothing else is an exit status.
inline void expect_documented_status(const result& r, bool output_may_fail)
{
    sound_error status = SE_NO_ERROR;
    const bool failed = ends_with_exit_message(r.out, status);
    if (r.exit_status != 0 && r.exit_status != 1) std::abort();
    if (failed && r.exit_status != 1) std::abort();
    if (!failed && r.exit_status != 0 && !output_may_fail) std::abort();
}

// Runs the tool with args (the program name first) under the file-size limit, with SIGXFSZ
// ignored, so that a write past the limit fails instead of ending the process, and SIGPIPE,
// so that a write into a pipe without a reader fails too, as the tool's own handler makes it
// do. (Both are set here, not in LLVMFuzzerInitialize: libFuzzer installs its own handler of
// SIGXFSZ after that.) Each run starts as a process would: standard output empty and both
// streams without an error; the device stream's state is its own to start afresh (init_sound).
inline result run(std::vector<std::string>& args)
{
    static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    if (!ignored) std::abort();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    clear_output();
    limit_files(true);
    const int exit_status = tweeq_main(int(args.size()), argv.data());
    limit_files(false);
    const bool output_failed = std::ferror(stdout) != 0;
    result r {exit_status, output()};
    expect_documented_status(r, output_failed);
    return r;
}

// The first bytes of a file (all of it, if shorter) and its length.
inline std::string head_of(const std::string& path, std::size_t bytes, long long& length)
{
    std::string head(bytes, '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    head.resize(std::fread(head.data(), 1, head.size(), file));
    length = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    (void)std::fclose(file);  // read only
    return head;
}

// Whatever the run's status, a regular file it wrote was finished: its header describes its
// length, and its data is whole samples. Returns the data.
inline std::string expect_finished_wave_file(const std::string& path)
{
    long long length = 0;
    const std::string head = head_of(path, wave_header_size, length);
    const auto header = encode_wave_header(header_for_length(std::uint64_t(std::max(length, 0LL))));
    if (length < static_cast<long long>(wave_header_size) || head != std::string(header.begin(), header.end())) {
        std::abort();
    }
    if ((std::uint64_t(length) - wave_header_size) % bytes_per_sample != 0) std::abort();
    long long ignored = 0;
    return head_of(path, std::size_t(length), ignored).substr(wave_header_size);
}

}  // namespace tool_run

// A sanitizer that reports a fault while the tool runs writes into libFuzzer's log, which may be
// longer than the file-size limit by then: the limit is lifted first, so that the report is not
// lost. Both are hooks of the sanitizers' own, called before their report.
extern "C" void
__asan_on_error()  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,misc-definitions-in-headers)
{
    tool_run::limit_files(false);
}

extern "C" void
__ubsan_on_report()  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,misc-definitions-in-headers)
{
    tool_run::limit_files(false);
}
