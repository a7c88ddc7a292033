// What the fuzz targets that run the whole tool (tweeq_main) share: a folder of their own for
// the files of a run, a limit on the size of every file while the tool runs, and the check that
// a .wav file that a run wrote is finished.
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

// Runs the tool with args (the program name first) under the file-size limit, with SIGXFSZ
// ignored, so that a write past the limit fails instead of ending the process, and SIGPIPE,
// so that a write into a pipe without a reader fails too, as the tool's own handler makes it
// do. (Both are set here, not in LLVMFuzzerInitialize: libFuzzer installs its own handler of
// SIGXFSZ after that.) Returns the exit status, which is 0 or 1 whatever the arguments.
inline int run(std::vector<std::string>& args)
{
    static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    if (!ignored) std::abort();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    limit_files(true);
    const int exit_status = tweeq_main(int(args.size()), argv.data());
    limit_files(false);
    if (exit_status != 0 && exit_status != 1) std::abort();
    return exit_status;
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
// length.
inline void expect_finished_wave_file(const std::string& path)
{
    long long length = 0;
    const std::string head = head_of(path, wave_header_size, length);
    const auto header = encode_wave_header(header_for_length(std::uint64_t(std::max(length, 0LL))));
    if (length < static_cast<long long>(wave_header_size) || head != std::string(header.begin(), header.end())) {
        std::abort();
    }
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
