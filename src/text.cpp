// Help and reference texts, printed by the informational options.
//
// Every text is a fixed literal printed byte for byte, one source line per line of text;
// only the note table after the MIDI help is computed. Trailing spaces inside the literals
// are part of the texts and must stay.
#include "text.h"

#include <array>
#include <cstdio>

#include "patterns.h"

namespace {

// The newline is part of the text because version() adds nothing of its own. The number stands
// nowhere else in these texts: neither the usage text nor the man page repeats it, so a new
// release changes this line alone here.
constexpr char version_text[] = "tweeq 0.9.8\n";

// "[-o <output_file]" lacks its ">" and the last line says "--man_page": both as released.
constexpr char usage_text[] =
    "Tool for sending tone or sequence of tones to audio output or .wav file.\n"
    "\n"
    "Usage:\n"
    "  tweeq [-o <output_file] [ [-f <frequency>] [-t <time_in_msec>]\n"
    "                            [-g <gap_in_msec>] [-r <repeats>] [-p] ]...\n"
    "  tweeq [-o <output_file] [-b <beats_per_min>] -m <midi_string>\n"
    "  tweeq [-o <output_file] [-b <beats_per_min>] -i <input_file> -m\n"
    "  tweeq [-o <output_file] [-w <words_per_min>] -c <string_to_send_as_morse_code>\n"
    "  tweeq [-o <output_file] [-w <words_per_min>] -i <input_file>  -c\n"
    "  tweeq -h | --help\n"
    "  tweeq -v | --version\n"
    "  tweeq --midi-help\n"
    "  tweeq --morse-help\n"
    "  tweeq --license\n"
    "  tweeq --man-page\n"
    "\n"
    "Options:\n"
    "  -f <freq>         Frequency of tone in Hz [default: 750 for code, else 440]\n"
    "  -t <time>         Duration of tone in msec [default: 200]\n"
    "  -g <gap>          Gap between tones in msec [default: 50]\n"
    "  -r <repeats>      Number of times to repeat tone [default: 1]\n"
    "  -p                Play tone. Used when specifying sequence of multiple tones.\n"
    "  -o <output>       Write .wav file containing tones\n"
    "  --wav <output>    Write .wav file containing tones\n"
    "  -b <tempo>        Quarter notes per minute [default: 120]\n"
    "  -w <wpm>          Morse code speed in PARIS words per minute [default: 20]\n"
    "  --codex-wpm <wpm> Morse code speed in CODEX words per minute [default: 16 2/3]\n"
    "  --fcc             Print effective FCC code test speed after sending.\n"
    "  -x <speed>        Character speed for Farnsworth Morse code timing\n"
    "  --wss <speed>     Word speed with extra space between words\n"
    "  -i <input>        Input file or path for text used by -m or -c options\n"
    "  --play <file>     Play .wav file written by tweeq (for testing)\n"
    "  -I                Use stdin for text used by -m or -c options\n"
    "  -m <string>       Send sequence of MIDI notes specified by string\n"
    "  -m                Send sequence of MIDI notes specified by input file\n"
    "  -c <string>       Send text in string as Morse code\n"
    "  -c                Send text in input file as Morse code\n"
    "\n"
    "  -h --help     Show this screen.\n"
    "  --version     Show version.\n"
    "  --midi-help   Show format of MIDI string\n"
    "  --morse-help  Show Morse code\n"
    "  --license     Show software copyright and license\n"
    "  --man_page    Show source for man page\n";

// Ends with an empty line; the fifth line is two spaces, and "followed by an " keeps its space.
constexpr char midi_help_text[] =
    "A simple MIDI string looks like this:\n"
    "   60q 64q 67h\n"
    "or like this:\n"
    "   C4q E4q G4h\n"
    "  \n"
    "A MIDI string consists of one or more MIDI notes. Notes are separated by a space\n"
    "or carriage return. Each note consists of a pitch designator (such as C5 for\n"
    "middle-C) followed by a duration designator (such as q for quarter note).\n"
    "\n"
    "A pitch designator is one of the following:\n"
    "a) a MIDI number (in the range 16-127)\n"
    "b) or, a letter (A-G) followed by optional sharp or flat (# or b) followed by an \n"
    "      octave number (0-9)\n"
    "c) or, the letter R, representing a rest.\n"
    "\n"
    "A simple duration designator consists of one of the following letters\n"
    "   d  double whole note\n"
    "   w  whole note\n"
    "   h  half note\n"
    "   q  quarter note\n"
    "   e  eighth note\n"
    "   s  sixteenth note\n"
    "   t  thirty-second note\n"
    "The letter can be followed by a period to indicate a dotted note or by a 3 to\n"
    "indicate a triplet. Other durations can indicated by combining a series of\n"
    "simple durations. For example, h.e is a duration equal to a dotted half note\n"
    "plus an eighth note.\n"
    "\n";

// The I/R row ends with eight spaces, and the line after the "@" row is sixteen spaces.
constexpr char morse_help_text[] =
    "Morse Code\n"
    "\n"
    "Letters\n"
    "A  .-          J  .---        S  ...\n"
    "B  -...        K  -.-         T  -\n"
    "C  -.-.        L  .-..        U  ..-\n"
    "D  -..         M  --          V  ...-\n"
    "E  .           N  -.          W  .--\n"
    "F  ..-.        O  ---         X  -..-\n"
    "G  --.         P  .--.        Y  -.--\n"
    "H  ....        Q  --.-        Z  --..\n"
    "I  ..          R  .-.        \n"
    "\n"
    "Accented E (ITU definition)\n"
    "\xC3\x89  ..-..\n"  // capital E with acute accent in UTF-8
    "\n"
    "Digits\n"
    "1  .----       6  -....\n"
    "2  ..---       7  --...\n"
    "3  ...--       8  ---..\n"
    "4  ....-       9  ----.\n"
    "5  .....       0  -----\n"
    "\n"
    "Common punctuation and prosigns (FCC code tests)\n"
    ".  .-.-.-\n"
    ",  --..--\n"
    "?  ..--..\n"
    "/  -..-.\n"
    "+  .-.-.    <AR>\n"
    "=  -...-    <BT>\n"
    "*  ...-.-   <SK>  (* is unassigned; used by tweeq only)\n"
    "\n"
    "Other ITU punctuation\n"
    ":  ---...\n"
    "'  .----.\n"
    "-  -....-\n"
    "(  -.--.\n"
    ")  -.--.-\n"
    "\"  .-..-.\n"
    "@  .--.-.\n"
    "                \n"
    "Unofficial punctuation (non-ITU)\n"
    "$  ...-..-\n"
    ";  -.-.-.\n"
    "_  ..--.-\n"
    "!  -.-.--   <KW>\n"
    "&  .-...    <AS>\n"
    "\n"
    "Other prosigns, represented by unassigned symbols\n"
    "^  ...-.    <VE>\n"
    "#  -.-.-    <CT>\n"
    "|  .-.-     <AA>\n"
    "%  -.--.    <KN>\n"
    "\n"
    "Control characters, represented by unused character assignments\n"
    "<  begin sending with no letter gap\n"
    ">  end sending with no letter gap\n"
    "~  pause 1 second\n"
    "`  pause amount of time equivalent to 1 dit\n"
    "\\  send tone 1 dit in length, with no following gap\n"
    "\n"
    "Note: * ^ # | % < > ~ ` \\ are used by tweeq only - they are not\n"
    "recognized elsewhere as Morse code.\n";

// The compiler joins the adjacent literals into one string, so each line needs its own \n; without
// it the next line would run on directly. The quotes around AS IS are escaped because this is an
// ordinary literal, unlike the raw one of the man page.
constexpr char license_text[] =
    "Copyright (c) 2026, the tweeq developers\n"
    "\n"
    "Redistribution and use in source and binary forms, with or without modification, are permitted\n"
    "provided that the following conditions are met:\n"
    "\n"
    "Redistributions of source code must retain the above copyright notice, this list of conditions\n"
    "and the following disclaimer.\n"
    "\n"
    "Redistributions in binary form must reproduce the above copyright notice, this list of conditions\n"
    "and the following disclaimer in the documentation and/or other materials provided with the\n"
    "distribution.\n"
    "\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR\n"
    "IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND\n"
    "FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR\n"
    "CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL\n"
    "DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,\n"
    "DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY,\n"
    "WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY\n"
    "WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\n";

// The troff source of tweeq(1); a line ending in a backslash continues on the next one.
constexpr char man_page_text[] = R"man(.TH tweeq 1

.SH NAME
tweeq \- send tone or sequence of tones to audio output or .wav file

.SH SYNOPSIS
.nf
\fBtweeq\fR [ [\fB\-o\fR \fIFILE\fR] [\fB\-f\fR \fIFREQ\fR] [\fB\-t\fR \fIMSEC\fR] [\fB\-g\fR \
\fIMSEC\fR] [\fB\-r\fR \fIREPEATS\fR] [\fB\-p\fR] ]...
\fBtweeq\fR [\fB\-o\fR \fIFILE\fR] [\fB\-b\fR \fIBPM\fR] \fB\-m\fR \fITEXT\fR
\fBtweeq\fR [\fB\-o\fR \fIFILE\fR] [\fB\-b\fR \fIBPM\fR] \fB\-i\fR \fIFILE\fR \fB\-m\fR
\fBtweeq\fR [\fB\-o\fR \fIFILE\fR] [\fB\-w\fR \fIWPM\fR] [\fB\-x\fR \fICHAR_SPEED\fR] [\fB\-\-wss\fR \fIWORD_SPEED\fR] [\fB\-\-fcc\fR] \fB\-c\fR \fITEXT\fR
\fBtweeq\fR [\fB\-o\fR \fIFILE\fR] [\fB\-w\fR \fIWPM\fR] [\fB\-x\fR \fICHAR_SPEED\fR] [\fB\-\-wss\fR \fIWORD_SPEED\fR] [\fB\-\-fcc\fR] \fB\-i\fR \fIFILE\fR \fB\-c\fR
\fBtweeq\fR \fB\-h\fR | \fB\-v\fR | \fB\-\-midi\-help\fR | \fB\-\-morse\-help\fR | \
\fB\-\-license\fR | \fB\-\-man\-page\fR
.fi

.SH DESCRIPTION
Plays a sequence of sine\-wave tones on the default audio output device or writes a sequence of
sine\-wave tones to a .wav file.
Runs on Mac or Linux command line. Tones can be specified by frequency and duration, MIDI notes,
or text to be translated to Morse code.

To produce a series of tones by explicitly specifying the frequency and duration of each tone, use
the \-f and \-t options. Separate each tone description with -p (play). The \-g option specifies
the gap to be used between each tone. The \-r option specifies how many times the tone
is to be repeated.

To produce a series of tones corresponding to musical notes, use the \-m option. To specify the
tempo in quarter notes per minute, use the \-b option. For information about the format of the
string describing these notes, type:
    \fBtweeq \-\-midi\-help\fR

To produce a series of tones corresponding to Morse code, use the \-c option. To specify the
speed in words per minute, use the \-w option. For information about the format of the
string describing these notes, type:
    \fBtweeq \-\-morse\-help\fR

To read the MIDI string or Morse code text from a file, instead by specifying on the command line,
use the \-i option.

To write the audio data to disk file in .wav format, instead of sending it to the speaker,
use the \-o option.

.SH OPTIONS

.TP
.BR \-f " " \fIFREQ\fR
Frequency of tone in Hz. Default is 750 for code, else 440.

.TP
.BR \-t " " \fITIME\fR
Duration of tone in msec. Default is 200.

.TP
.BR \-g " " \fIGAP\fR
Gap between tones in msec. Default is 50.

.TP
.BR \-r " " \fIREPEATS\fR
Number of times to repeat tone. Default is 1.

.TP
.BR \-p
Play tone. Used when specifying sequence of multiple tones. Do not use at end of command line,
unless you want tone to play twice.

.TP
.BR \-o " " \fIOUTPUT\fR
Write .wav file containing tones.

.TP
.BR \--wav " " \fIOUTPUT\fR
Write .wav file containing tones.

.TP
.BR \-b " " \fITEMPO\fR
Quarter notes per minute. Default is 120.

.TP
.BR \-w ", " \-\-paris\-wpm " " \fIWPM\fR
Morse code speed in words per minute (PARIS standard). Default is 20.

.TP
.BR \-\-codex\-wpm " " \fIWPM\fR
Morse code speed in words per minute (CODEX standard). Default is 16 2/3.

.TP
.BR \-x ", " \-\-farnsworth " " \fICHAR_SPEED\fR
Character speed for Farnsworth Morse code timing. Default is same as words per minute.

.TP
.BR \-\-wss " " \fIWORD_SPEED\fR
Word speed with extra space between words. Default is same as words per minute.

.TP
.BR \-\-fcc
Print effective FCC code test speed after sending.

.TP
.BR \-i " " \fIINPUT\fR
Input file or path for text used by -m or -c options.

.TP
.BR \-\-play
Play .wav file written by tweeq (for testing).

.TP
.BR \-I
Use stdin for text used by -m or -c options.

.TP
.BR \-m " " \fISTRING\fR
Send sequence of MIDI notes specified by string.

.TP
.BR \-m
Send sequence of MIDI notes specified by input file.

.TP
.BR \-c " " \fISTRING\fR
Send text in string as Morse code.

.TP
.BR \-c
Send text in input file as Morse code.

.TP
.BR \-h ", " \-\-help\fR
Show help message.

.TP
.BR \-v ", " \-\-version
Show version.

.TP
.BR \-\-midi\-help
Show information about format of MIDI string.

.TP
.BR \-\-morse\-help
Show information about Morse code characters.

.TP
.BR \-\-license
Show software copyright and license.

.TP
.BR \-\-man\-page
Show source for this man page

.SH EXAMPLES
Play a sequence of tones:
.PP
.nf
.RS
\fBtweeq -t 600 -f 1174.7 -p -f 1318.5 -p -f 1046.5 -p -f 523.3 -p -t 900 -f 784.0\fR
.RE
.fi
.PP

Play a melody:
.PP
.nf
.RS
\fBtweeq -m "C5q C5q C5e. D5s E5q E5e. D5s E5e. F5s G5h"\fR
.RE
.fi
.PP

Play Morse code:
.PP
.nf
.RS
\fBtweeq -w 25 -c "CQ CQ DE K1ABC"\fR
.RE
.fi
.PP

Play Morse code from standard input:
.PP
.nf
.RS
\fBtweeq -I -c\fR
.RE
.fi
.PP

Write melody to .wav disk file:
.PP
.nf
.RS
\fBtweeq -o daisy.wav -b 180 -m "d6h. b5h. g5h. d5h rq e5q f#5q g5q e5h g5q d5h.h"\fR
.RE
.fi
.PP

.SH SEE ALSO
.BR sox (1)

.SH NOTES
tweeq uses the OpenAL framework, which is built into macOS. It can also be used on Unix systems
that have OpenAL installed, such as Linux with OpenAL Soft.

tweeq sends its tones to headphones and speakers through the default audio output device. It is
handy for practising Morse code at a chosen speed, for playing short melodies and for making test
tones of a known frequency and length.

The PARIS standard for words per minute speed assumes each word is the same length in Morse code as the word PARIS. This is the most common standard for code speed and is appropriate for plain\-language text.

The CODEX standard for words per minute speed assumes each word is the same length in Morse code as the word CODEX. This standard is appropriate for calculating speed for five\-letter code groups.

The FCC code test standard for words per minute is to count the numbers of characters (with each number, punctuation mark or prosign counting as two characters), divide by five to obtain the number of words, and divide by time in minutes to get wpm.

.SH AUTHOR
Written by the tweeq developers.

)man";

// Note names by pitch class, sharps only, two characters each.
constexpr std::array<const char*, 12> note_names = {
    " C", "C#", " D", "D#", " E", " F", "F#", " G", "G#", " A", "A#", " B",
};

// The note table: 38 rows of up to three columns, 38 notes apart.
constexpr int first_row_note = lowest_midi_note;
// The rows needed for the whole range: the MIDI help gives 16-127, which is 112 notes, and 112 / 3
// rounded up is 38. With 37 rows the table would have 111 places and note 127 would drop out. The
// number is also the distance between neighbouring columns, so it must be worked out again when
// the range or column_count changes.
constexpr int row_count = 38;
// Each entry is 18 characters wide, so three take 54 characters, with two separators on top. A
// fourth column would need fewer rows, 112 / 4 = 28, or the new column would lie wholly past the
// highest note.
constexpr int column_count = 3;
// Spaces rather than a tab, so that the columns line up whatever the terminal's tab stops: the
// entries have a fixed width, and so has the gap between them.
constexpr char column_separator[] = "         ";

// Prints one note as its MIDI number, name with octave, and frequency, without a newline, so that
// print_note_row can set several side by side. The remainder by 12 picks the name and the quotient
// gives the octave: 60 % 12 = 0 is " C" and 60 / 12 - 1 = 4, so note 60 shows as C4, while 61
// shows as C#4. That agrees with the two sample strings in the help, where 60 64 67 and C4 E4 G4
// are the same notes.
void print_note_entry(int note)
{
    // The widths add up to 18 characters: 3 for the number, 2 spaces, 2 for the name, 1 for the
    // octave, 2 spaces and 8 for the frequency. This holds while the octave is a single digit, for
    // notes 12 to 131; the help's range runs from octave 0 (16 is E0) to octave 9 (127 is G9). The
    // note must not be negative, since its remainder is the index into note_names. "%8.2f" needs a
    // floating-point argument, so midi_note_frequency must not come to return an integer.
    std::printf("%3d  %s%1d  %8.2f", note, note_names[note % 12], note / 12 - 1, midi_note_frequency(note));
}

// The separator is written even where the entry after it is missing.
void print_note_row(int first_note)
{
    // Notes run down the columns, not along the row: with the help's range the first row shows 16,
    // 54 and 92, and 17 stands below 16.
    for (int column = 0; column < column_count; ++column) {
        // Comes before each column but the first, so a full row ends with its last entry and no
        // trailing spaces. A row without its third entry does end in the separator's spaces, which
        // are part of the output.
        if (column > 0) std::printf("%s", column_separator);
        // Row 35 starts at 51 and gives 51, 89 and 127, the highest note of the help's range.
        const int note = first_note + column * row_count;
        // The grid has 114 places for 112 notes, so the last two rows are one entry short: row 36
        // would reach 52 + 76 = 128 and row 37 would reach 129. No lower check is needed, because
        // the rows start at the lowest note and only count up.
        if (note <= highest_midi_note) print_note_entry(note);
    }
    // Stands outside the loop and the range check, so a short row ends its line like a full one.
    std::printf("\n");
}

// Computes the table anew at each call from the note limits and midi_note_frequency, so the
// printed frequencies are those that the function gives, with no second list to keep in step.
void print_note_table()
{
    // The last row starts at 16 + 37 = 53, one below the 54 that heads the second column, so no
    // note is printed twice or left out between columns.
    for (int row = 0; row < row_count; ++row) print_note_row(first_row_note + row);
    // An empty line closes the table, as the empty line at the end of the help text opens it.
    std::printf("\n");
}

}  // namespace

// Like the other printing functions below, it takes nothing and reports nothing: the result of
// printf is dropped, and a failed write shows only in the error indicator of stdout, for a later
// check.
void version()
{
    // The text is passed as an argument and not as the format, so that printf copies it unchanged.
    // The array ends in a null character, as "%s" requires.
    std::printf("%s", version_text);
}

void usage()
{
    // The text has no percent sign today, but through "%s" one could be added, say in an option's
    // description, without being doubled.
    std::printf("%s", usage_text);
}

// Prints the fixed help first and the computed table after it: the help explains that a pitch may
// be a number or a letter with an octave, and the table then shows which number belongs to which
// name.
void midi_help()
{
    // The range 16-127 in this text is typed out, while the table follows lowest_midi_note and
    // highest_midi_note. A change to those limits therefore needs the same change in the text by
    // hand.
    std::printf("%s", midi_help_text);
    // Needs no separating newline of its own, since the text before it already ends with an empty
    // line.
    print_note_table();
}

// The accented E in this text is given as its two UTF-8 bytes, so the output does not depend on
// the encoding of the source file; a terminal set to another encoding shows other characters
// there. A hexadecimal escape takes in every hexadecimal digit that follows it, so the space after
// \x89 also keeps that byte from running into what comes next.
void morse_help()
{
    // Here "%s" is essential: the text has percent signs of its own, in the <KN> row and in the
    // closing note. As a format string, printf would take them for conversions and read arguments
    // that were never passed.
    std::printf("%s", morse_help_text);
}

void license()
{
    // The text ends with a single newline, so a shell prompt starts on a fresh line without a
    // newline added here.
    std::printf("%s", license_text);
}

// Prints the troff source as it is, not a formatted page, so the output can be saved as a manual
// page or piped into a formatter.
void man_page_source()
{
    // The text is a raw literal: its backslashes reach the output undoubled, as troff needs them,
    // and quotes need no escape. It begins on the same line as its opening delimiter, since a line
    // break there would print an empty line before .TH. The text ends at the first closing
    // parenthesis followed by man and a quote, so that sequence must not occur inside it.
    std::printf("%s", man_page_text);
}
