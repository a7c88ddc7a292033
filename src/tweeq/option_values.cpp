/*
 * Turns the text of an option's value into a number from its longest numeric prefix, ignoring what
 * follows, so "12abc" reads as 12. Text without a number gives 0, not an error, and range checks
 * are left to the caller. The helpers pass an index along the text, each returning it unchanged
 * where nothing matches.
 */
#include "tweeq/option_values.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patterns.h"

namespace {

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t skip_space(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

std::size_t skip_sign(std::string_view text, std::size_t at)
{
    return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

std::size_t skip_digits(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// Length of the longest prefix of text (after its white space) that is a decimal number:
// sign, digits with an optional decimal point, and an optional exponent.
std::size_t number_end(std::string_view text, std::size_t start)
{
    const std::size_t at = skip_sign(text, start);
    const std::size_t integer_end = skip_digits(text, at);
    std::size_t end = integer_end;
    if (end < text.size() && text[end] == '.') end = skip_digits(text, end + 1);
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." leaves end at
    // integer_end + 1 and fails.
    const bool has_digits = integer_end > at || end > integer_end + 1;
    if (!has_digits) return start;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        const std::size_t exponent = skip_sign(text, end + 1);
        const std::size_t exponent_end = skip_digits(text, exponent);
        // An exponent without digits is left out, so "2e+" reads as 2.
        if (exponent_end > exponent) end = exponent_end;
    }
    return end;
}

}  // namespace

double read_number(std::string_view text)
{
    const std::size_t start = skip_space(text);
    const std::size_t end = number_end(text, start);
    if (end == start) return 0;
    // The prefix is plain decimal text, which the library converts exactly.
    const std::string number(text.substr(start, end - start));
    // Too large a number, such as "1e999", comes back as infinity.
    return std::strtod(number.c_str(), nullptr);
}

std::int32_t read_integer(std::string_view text)
{
    std::size_t at = skip_space(text);
    const bool negative = at < text.size() && text[at] == '-';
    at = skip_sign(text, at);
    std::int64_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        // Capping at 2^32 on each digit keeps value * 10 from overflowing, yet stays beyond the
        // 32-bit range, so "-99999999999" still clamps to INT32_MIN.
        value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::int64_t(1) << 32);
    }
    if (negative) value = -value;
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}
