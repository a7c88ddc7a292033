// Help and reference texts.
#include "text.h"

#include <cstdio>

void version() {}
void usage() {}
void midi_help() {}
void morse_help() {}
void license() {}
void man_page_source() {}
