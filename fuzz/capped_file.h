// An output stream for the sink that keeps nothing and takes at most `capacity` bytes; every
// write beyond that fails, as on a full disk. So an input that asks for hours of samples
// costs no more than a few seconds of sound, and the write-failure paths are fuzzed too.
#pragma once

#include <cstdio>
#include <sys/types.h>

struct capped_file {
    std::size_t capacity;
    std::size_t taken = 0;
};

inline ssize_t capped_write(void* cookie, const char*, std::size_t size)
{
    auto* file = static_cast<capped_file*>(cookie);
    const std::size_t room = file->capacity - file->taken;
    const std::size_t n = size < room ? size : room;
    file->taken += n;
    return static_cast<ssize_t>(n);
}

// Only the current position can be asked for or moved to: the count of bytes taken.
inline int capped_seek(void* cookie, off64_t* offset, int whence)
{
    const off64_t here = off64_t(static_cast<capped_file*>(cookie)->taken);
    const off64_t target = whence == SEEK_SET ? *offset : here + *offset;
    if (target != here) return -1;
    *offset = here;
    return 0;
}

// A stream over file, unbuffered so that every fwrite reaches capped_write at once.
inline std::FILE* open_capped(capped_file& file)
{
    cookie_io_functions_t io{};
    io.write = capped_write;
    io.seek = capped_seek;
    std::FILE* stream = fopencookie(&file, "wb", io);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}
