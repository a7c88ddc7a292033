// Help and reference texts printed by the informational options.
#pragma once

void version();
void usage();
void midi_help();
void morse_help();
void license();
void man_page_source();
