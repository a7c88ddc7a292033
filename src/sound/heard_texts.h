// Texts that wait for their sound: each is written once the stream's sound from its position on
// begins to be heard (a MIDI token's line as its note sounds). Oldest first; a text that finds
// them full pushes out the oldest, which is then due at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct heard_text {
    std::uint64_t position = 0;  // the stream's sample from which on its sound is heard
    char* text = nullptr;        // its own copy
};

struct heard_texts {
    static constexpr std::size_t capacity = 1024;
    std::array<heard_text, capacity> ring {};
    std::size_t first = 0;
    std::size_t count = 0;
};

// Keeps a copy of text until its sound at `position` is heard; false (and nothing kept) where
// there is no memory for the copy, or no room without writing the oldest first.
bool keep_until_heard(heard_texts& texts, std::uint64_t position, const char* text);
// The oldest text, if its sound has been heard by `heard` (the stream's sample heard now, less
// than 0 before its first; none: every text is due); nullptr otherwise.
const char* next_heard_text(const heard_texts& texts, const std::int64_t* heard);
// Lets go of the oldest text, once it has been written.
void drop_oldest_text(heard_texts& texts);
bool texts_full(const heard_texts& texts);
