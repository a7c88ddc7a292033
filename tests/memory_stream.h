// In-memory stdio streams for the .wav writer's tests and the fuzz targets: a stream whose
// bytes and failures the test controls, and a stream that takes only so many bytes. Both
// are made by the C library's one call for streams of one's own: funopen on macOS and the
// BSDs, fopencookie on glibc and musl.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

#include "sound.h"

// Where a stream's bytes go.
class stream_target {
public:
    virtual ~stream_target() = default;
    // Takes up to size bytes at the current position; returns how many it took, or -1.
    virtual long write(const char* data, std::size_t size) = 0;
    // Moves the position as fseek would (whence SEEK_SET, SEEK_CUR or SEEK_END); returns the
    // new position, or -1.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
};

// Keeps every byte written and the size of every write it is handed; its position query (a
// move by 0 from the current position), its repositioning and its writes into the first
// wave_header_size bytes (a .wav header) can be made to fail.
class recording_stream final : public stream_target {
public:
    std::string bytes;
    std::int64_t position = 0;
    std::vector<std::size_t> writes;
    bool tells = true;          // the position can be queried
    bool seeks = true;          // the position can be moved
    bool header_fails = false;  // writes into the header fail

    long write(const char* data, std::size_t size) override
    {
        if (header_fails && position < std::int64_t(wave_header_size)) return -1;
        writes.push_back(size);
        const auto at = std::size_t(position);
        if (bytes.size() < at + size) bytes.resize(at + size);
        bytes.replace(at, size, data, size);
        position += std::int64_t(size);
        return long(size);
    }

    std::int64_t seek(std::int64_t offset, int whence) override
    {
        if (whence == SEEK_CUR && offset == 0 && tells) return position;
        if (!seeks) return -1;
        if (whence == SEEK_SET) position = offset;
        else if (whence == SEEK_CUR) position += offset;
        else position = std::int64_t(bytes.size()) + offset;
        return position;
    }
};

// Keeps nothing and takes at most `capacity` bytes; every write beyond that fails, as on a
// full disk. Only the current position, the count of bytes taken, can be asked for or moved to.
class capped_stream final : public stream_target {
public:
    explicit capped_stream(std::size_t capacity) : capacity_(capacity) {}

    long write(const char*, std::size_t size) override
    {
        const std::size_t n = size < capacity_ - taken_ ? size : capacity_ - taken_;
        taken_ += n;
        return long(n);
    }

    std::int64_t seek(std::int64_t offset, int whence) override
    {
        const auto here = std::int64_t(taken_);
        return (whence == SEEK_SET ? offset : here + offset) == here ? here : -1;
    }

private:
    std::size_t capacity_;
    std::size_t taken_ = 0;
};

namespace memory_stream_calls {

#if defined(__APPLE__)

// funopen(3): the write function returns the count taken or -1; the seek function returns the
// new position or -1.
inline int write_to(void* cookie, const char* data, int size)
{
    return int(static_cast<stream_target*>(cookie)->write(data, std::size_t(size)));
}

inline fpos_t seek_in(void* cookie, fpos_t offset, int whence)
{
    return fpos_t(static_cast<stream_target*>(cookie)->seek(std::int64_t(offset), whence));
}

inline std::FILE* open_on(stream_target& target)
{
    return funopen(&target, nullptr, write_to, seek_in, nullptr);
}

#else

// fopencookie(3): the write function returns the count taken (less is an error) or -1; the
// seek function stores the new position through its pointer and returns 0, or returns -1.
// The position is an off64_t in glibc and an off_t in musl: the template takes either.
inline ssize_t write_to(void* cookie, const char* data, std::size_t size)
{
    return ssize_t(static_cast<stream_target*>(cookie)->write(data, size));
}

template <typename Offset>
int seek_in(void* cookie, Offset* offset, int whence)
{
    const std::int64_t position = static_cast<stream_target*>(cookie)->seek(std::int64_t(*offset), whence);
    if (position < 0) return -1;
    *offset = Offset(position);
    return 0;
}

inline std::FILE* open_on(stream_target& target)
{
    cookie_io_functions_t calls {};
    calls.write = write_to;
    calls.seek = seek_in;
    return fopencookie(&target, "w", calls);
}

#endif

}  // namespace memory_stream_calls

// A write-only stream into target; nullptr if none can be made. Buffered as the tool's output
// file is, or unbuffered, so that every fwrite reaches the target at once, as one write.
inline std::FILE* open_stream(stream_target& target, bool buffered)
{
    std::FILE* stream = memory_stream_calls::open_on(target);
    if (stream != nullptr && !buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}
