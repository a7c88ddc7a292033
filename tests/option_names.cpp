// Prints every spelling of every option of the tool's option table, one a line, for the checks
// of the completions and the fuzz dictionary (tests/options.sh).
#include <cstdio>
#include <string_view>

#include "tweeq.h"

int main()
{
    for (const std::string_view name : option_names()) std::printf("%.*s\n", int(name.size()), name.data());
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
