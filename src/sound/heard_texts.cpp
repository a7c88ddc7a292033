/*
 * Holds malloc'ed copies of texts in a ring whose oldest is read in place, then freed as it is
 * dropped.
 */
#include "sound/heard_texts.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool keep_until_heard(heard_texts& texts, std::uint64_t position, const char* text)
{
    if (texts_full(texts)) return false;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) return false;
    std::memcpy(copy, text, size);
    // With first at 1023 and count at 1, the new text wraps to slot 0.
    texts.ring[(texts.first + texts.count++) % heard_texts::capacity] = {position, copy};
    return true;
}

const char* next_heard_text(const heard_texts& texts, const std::int64_t* heard)
{
    if (texts.count == 0) return nullptr;
    const heard_text& oldest = texts.ring[texts.first];
    // The sign is tested before the cast: -1 would become a huge position and make the text due.
    return heard == nullptr || (*heard >= 0 && std::uint64_t(*heard) >= oldest.position) ? oldest.text : nullptr;
}

void drop_oldest_text(heard_texts& texts)
{
    if (texts.count == 0) return;
    // A pointer to this text got from next_heard_text dangles from here on.
    std::free(texts.ring[texts.first].text);
    texts.ring[texts.first] = {};
    texts.first = (texts.first + 1) % heard_texts::capacity;
    --texts.count;
}

bool texts_full(const heard_texts& texts)
{
    return texts.count == heard_texts::capacity;
}
