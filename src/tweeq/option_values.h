// The values of options as the driver reads them.
#pragma once

#include <cstdint>
#include <string_view>

// Lenient decimal conversion of option values: the longest numeric prefix after white space
// (sign, digits, decimal point, exponent), 0 when there is none. Overflow gives infinity.
double read_number(std::string_view text);
// The same for a decimal integer (sign and digits), saturated to the 32-bit range.
std::int32_t read_integer(std::string_view text);
