// The command-line driver: the run's settings, the argument loop and the end of the run. Its
// parts (src/tweeq/): the record of the run, the values of options, the files of the run, and
// the sendings of texts.
#pragma once

// IWYU pragma: begin_exports
#include "tweeq/option_values.h"
#include "tweeq/run_settings.h"
// IWYU pragma: end_exports

#include <string_view>
#include <vector>

// The whole run for one command line; returns the process exit status.
int tweeq_main(int argc, char* argv[]);

// Every spelling of every option the run takes, once each, in the order of the option table:
// what the completions and the fuzz targets' dictionary are checked against.
std::vector<std::string_view> option_names();
