#include "sound/wave_file.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "process/interruption.h"
#include "process/interruption_internal.h"
#include "process/status.h"
#include "sound/synthesis.h"
#include "sound/wave_format.h"

namespace {

constexpr std::size_t file_chunk_samples = 4096;

using sample_chunk = std::array<std::int16_t, file_chunk_samples>;
using byte_chunk = std::array<unsigned char, file_chunk_samples * bytes_per_sample>;

// The file that begin_wave_file began, held until finish_wave_file closes it, and its length so
// far as the writer counts it, so that the position is not asked for at every segment. -1: the
// length is unknown (a pipe). The chunk that the samples are computed into, and its bytes:
// 16 KiB together, kept here rather than on a stack that may be as small as that
// ("ulimit -s 16").
struct wave_writer {
    std::FILE* stream = nullptr;
    long long length = -1;
    long long data_start = -1;  // where the samples begin: behind the header
    sample_chunk chunk {};
    byte_chunk bytes {};
};

wave_writer writer;
// The file's descriptor, for a signal handler that finishes the file at once (a lock-free
// atomic, which the handler reads whole); -1 for none.
std::atomic<int> descriptor_to_finish {-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The first n samples of chunk as little-endian bytes: the chunk itself on such a host.
const void* little_endian(const sample_chunk& chunk, std::uint64_t n, byte_chunk& bytes)
{
    if constexpr (std::endian::native == std::endian::little) return chunk.data();
    for (std::uint64_t k = 0; k < n; ++k) {
        put_le(&bytes[bytes_per_sample * k], static_cast<std::uint16_t>(chunk[k]), int(bytes_per_sample));
    }
    return bytes.data();
}

// How many of sample_count samples the file has room for: the header's 32-bit sizes must
// describe it. (A stream whose length is unknown cannot be finished anyway.)
std::uint64_t samples_with_room(std::uint64_t sample_count)
{
    if (writer.length < 0) return sample_count;
    const std::uint64_t length = std::min<std::uint64_t>(std::uint64_t(writer.length), max_wave_file_length);
    return std::min(sample_count, (max_wave_file_length - length) / bytes_per_sample);
}

void count_written(std::uint64_t bytes)
{
    if (writer.length >= 0) writer.length += static_cast<long long>(bytes);
}

}  // namespace

sound_error fill_file(double freq, double msec)
{
    std::FILE* const wave_file = writer.stream;
    if (wave_file == nullptr) return SE_FILE_WRITE_ERROR;
    const segment_size size = segment_samples(msec);
    if (size.total_samples == 0) return SE_NO_ERROR;
    // What would make the file longer than its header can say is not written.
    std::uint64_t remaining = samples_with_room(size.total_samples);
    const bool too_long = remaining < size.total_samples;
    sample_chunk& chunk = writer.chunk;
    std::uint64_t index = 0;
    sound_error result = SE_NO_ERROR;
    while (remaining > 0 && result == SE_NO_ERROR) {
        if (interruption() != 0) return SE_EXIT;
        const std::uint64_t n = std::min<std::uint64_t>(remaining, file_chunk_samples);
        write_data(chunk.data(), freq, size.ramp_samples, size.total_samples, index, n);
        const std::size_t written = std::fwrite(little_endian(chunk, n, writer.bytes), bytes_per_sample, n, wave_file);
        count_written(bytes_per_sample * written);
        if (written < n) result = SE_FILE_WRITE_ERROR;
        index += n;
        remaining -= n;
    }
    if (too_long) result = SE_FILE_WRITE_ERROR;
    return result;
}

namespace {

// Samples still in the stream's buffer go out before a device call, during which the process
// may end at once. Samples that cannot be flushed are not on disk, and the header then
// describes what is.
void bring_up_to_date()
{
    if (writer.stream != nullptr) (void)std::fflush(writer.stream);
}

// The header that describes the file as it is on disk, for a process that ends at once (in a
// signal handler). Samples still in the stream's buffer are lost with the process, and the
// header leaves them out; where the file was brought up to date first (a device call), there
// are none. A pwrite at offset 0 leaves the stream's own position alone, whatever the writer
// was doing when the signal came.
void finish_at_once()
{
    const int fd = descriptor_to_finish.load();
    struct stat file {};
    if (fd < 0 || fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return;
    if (file.st_size < static_cast<off_t>(wave_header_size)) return;
    const auto header = encode_wave_header(header_for_length(std::uint64_t(file.st_size)));
    [[maybe_unused]] const ssize_t written = pwrite(fd, header.data(), header.size(), 0);
}

}  // namespace

sound_error begin_wave_file(std::FILE* wave_file)
{
    const auto placeholder = encode_wave_header(header_for_length(std::uint64_t(unknown_riff_size) + 8));
    // On disk at once: a run killed before its first samples leave the stream's buffer still
    // leaves a file that plays.
    const bool written = std::fwrite(placeholder.data(), 1, placeholder.size(), wave_file) == placeholder.size() &&
                         std::fflush(wave_file) == 0;
    writer.stream = wave_file;
    writer.length = ftello(wave_file);
    writer.data_start = writer.length;
    descriptor_to_finish.store(fileno(wave_file));
    finish_on_sudden_end(bring_up_to_date, finish_at_once);
    return written ? SE_NO_ERROR : SE_FILE_WRITE_ERROR;
}

bool wave_file_open()
{
    return writer.stream != nullptr;
}

int wave_file_descriptor()
{
    return writer.stream != nullptr ? fileno(writer.stream) : -1;
}

namespace {

// The length of a file cut back to whole samples: a write that failed part way (a disk that
// filled up, a file-size limit) can leave the first byte of a sample without its second. Where
// the file cannot be cut, its length as it is.
long long whole_samples_length(std::FILE* wave_file, long long length)
{
    const long long odd = writer.data_start >= 0 && length > writer.data_start
                              ? (length - writer.data_start) % static_cast<long long>(bytes_per_sample)
                              : 0;
    if (odd == 0) return length;
    return ftruncate(fileno(wave_file), static_cast<off_t>(length - odd)) == 0 ? length - odd : length;
}

// The header with the file's final sizes written over the placeholder; the position is left
// at the end.
sound_error write_final_header(std::FILE* wave_file)
{
    // Samples still in the stream's buffer go out first. Where they cannot (the disk is full)
    // the stream drops them, and the header then describes what the file does hold: left in
    // the buffer, they would fail the move to offset 0 and keep the header from being written.
    const bool flushed = std::fflush(wave_file) == 0;
    // A stream without a position (a pipe) cannot be finished.
    const long long position = ftello(wave_file);
    if (position < 0) return SE_FILE_WRITE_ERROR;
    const long long length = whole_samples_length(wave_file, position);
    const auto bytes = encode_wave_header(header_for_length(std::uint64_t(length)));
    bool written = fseeko(wave_file, 0, SEEK_SET) == 0 &&
                   std::fwrite(bytes.data(), 1, bytes.size(), wave_file) == bytes.size();
    // Return to the end whatever happened, and make sure the bytes left the buffer.
    written = fseeko(wave_file, length, SEEK_SET) == 0 && written;
    written = std::fflush(wave_file) == 0 && written;
    return flushed && written ? SE_NO_ERROR : SE_FILE_WRITE_ERROR;
}

}  // namespace

sound_error finish_wave_file()
{
    if (writer.stream == nullptr) return SE_NO_ERROR;
    const sound_error status = write_final_header(writer.stream);
    // Finished or not, the file is closed (the close writes nothing more: the header's writing
    // flushed the stream and checked it). The end at once lets go of it first: it must not
    // touch a descriptor that a file opened later may have taken.
    finish_on_sudden_end(nullptr, nullptr);
    descriptor_to_finish.store(-1);
    (void)std::fclose(writer.stream);
    writer.stream = nullptr;
    writer.length = -1;
    writer.data_start = -1;
    return status;
}
