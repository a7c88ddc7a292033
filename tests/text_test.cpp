// Help and reference texts: each text byte for byte, the note table, the Morse table's
// special bytes, the licence filling, the manual page, and the informational options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "text.h"

namespace {

// TWEEQ_SOURCE_DIR has to expand to a string literal holding the source tree's path, so the
// expected texts are found whatever directory the tests run from.
std::string fixture(const std::string& name)
{
    return read_file(std::string(TWEEQ_SOURCE_DIR) + "/tests/fixtures/text/" + name);
}

// What one text operation prints on standard output.
std::string printed(void (*text)())
{
    // The capture must begin before the call and be collected after it. gtest allows only one
    // capture of standard output at a time, so text() must not start one itself.
    testing::internal::CaptureStdout();
    text();
    return testing::internal::GetCapturedStdout();
}

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        // A line feed ends a line and does not start another: "a\n" gives one line, while "a\n\n"
        // gives "a" and an empty line. The tests that count rows and paragraphs rely on this.
        std::size_t end = text.find('\n', at);
        // A last line without a line feed is kept too; end + 1 then lies past the end of the text
        // and stops the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// One text operation with the fixture file that holds its expected bytes; the name serves only to
// label a failure.
struct text_case {
    const char* name;
    void (*text)();
    const char* fixture;
};

// clang-format off
const text_case texts[] = {
    {"version", version, "version.txt"},
    {"usage", usage, "usage.txt"},
    {"midi_help", midi_help, "midi_help.txt"},
    {"morse_help", morse_help, "morse_help.txt"},
    {"license", license, "license.txt"},
    {"man_page_source", man_page_source, "man_page.txt"},
};
// clang-format on

TEST(TextOutput, EachTextIsPrintedByteForByte)
{
    for (const text_case& c : texts) {
        const std::string expected = fixture(c.fixture);
        // Without this check, an empty fixture would match an operation that prints nothing, and
        // the test would pass without comparing any text.
        ASSERT_FALSE(expected.empty()) << c.fixture;
        EXPECT_EQ(printed(c.text), expected) << c.name;
    }
}

// Lines whose spaces, bytes or spelling are easily lost: each must come out exactly so.
TEST(TextOutput, OddLinesSurvive)
{
    const struct {
        void (*text)();
        std::size_t line;  // counted from 1
        const char* expected;
    } cases[] = {
        {usage, 4, "  tweeq [-o <output_file] [ [-f <frequency>] [-t <time_in_msec>]"},
        {usage, 44, "  --man_page    Show source for man page"},
        {midi_help, 5, "  "},
        {midi_help, 12, "b) or, a letter (A-G) followed by optional sharp or flat (# or b) followed by an "},
        {midi_help, 28, ""},
        {morse_help, 12, "I  ..          R  .-.        "},
        {morse_help, 15, "\xC3\x89  ..-.."},
        {morse_help, 41, "                "},
        {morse_help, 53, "%  -.--.    <KN>"},
        {morse_help, 62, "Note: * ^ # | % < > ~ ` \\ are used by tweeq only - they are not"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = lines_of(printed(c.text));
        // The line must exist before it is indexed; a text that has become too short ends the test
        // here instead of reading past the vector.
        ASSERT_LE(c.line, lines.size()) << c.expected;
        EXPECT_EQ(lines[c.line - 1], c.expected) << "line " << c.line;
    }
}

// The bracket opened by "<output_file" is closed by "]" and not by ">". That spelling is part of
// the expected text, so correcting it in the usage text fails this test as well as the comparison
// with the fixture.
TEST(TextOutput, UsageKeepsTheUnclosedOutputFileInAllFiveLines)
{
    const std::string text = printed(usage);
    std::size_t count = 0;
    for (std::size_t at = text.find("[-o <output_file] "); at != std::string::npos;
         at = text.find("[-o <output_file] ", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(text.find("<output_file>"), std::string::npos);
}

// The two percent signs are the one in the table's own row for that character and the one in the
// closing note. A doubled sign would mean that a printf-style escape reached the output as it was
// written.
TEST(TextOutput, MorseTablePrintsEachPercentOnce)
{
    const std::string text = printed(morse_help);
    EXPECT_EQ(std::count(text.begin(), text.end(), '%'), 2);
    EXPECT_EQ(text.find("%%"), std::string::npos);
}

// ---- The note table after the MIDI help ----------------------------------------------------

std::vector<std::string> note_table_rows()
{
    // The rows have no heading of their own, so they are located by the last line of the fixed
    // help text. Changing the wording of that line leaves this function without a match.
    const std::vector<std::string> lines = lines_of(printed(midi_help));
    std::size_t first = 0;
    while (first < lines.size() && lines[first] != "plus an eighth note.") ++first;
    first += 2;  // past the empty line that ends the fixed text
    // When the marker line is missing, first is lines.size() + 2 here, and the same test covers a
    // marker on the very last line. The result is then empty, which is why the callers assert 39
    // rows before they index any.
    if (first > lines.size()) return {};
    return {lines.begin() + std::ptrdiff_t(first), lines.end()};
}

// The table covers notes 16 to 127, which are 112 notes. Three columns of 38 rows have 114 places,
// so the third column ends two rows before the others.
TEST(TextNoteTable, HasThirtyEightRowsAndEndsWithAnEmptyLine)
{
    const std::vector<std::string> rows = note_table_rows();
    ASSERT_EQ(rows.size(), 39u);  // the 38 rows and the empty line after them
    EXPECT_EQ(rows.back(), "");
    const std::string text = printed(midi_help);
    // Checked on the raw text as well, since the final empty line shows there as two line feeds in
    // a row.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(TextNoteTable, FirstAndLastRows)
{
    const std::vector<std::string> rows = note_table_rows();
    ASSERT_EQ(rows.size(), 39u);
    EXPECT_EQ(rows[0], " 16   E0     20.60          54  F#3    185.00          92  G#6   1661.22");
    // Row 37 starts with note 16 + 37 = 53 and goes on with 53 + 38 = 91. The third place would be
    // note 129, past the last MIDI note 127, so only the nine spaces of the column gap follow.
    EXPECT_EQ(rows[37], " 53   F3    174.61          91   G6   1567.98         ");
}

TEST(TextNoteTable, RowsAreSeventyTwoCharactersUntilTheThirdColumnRunsOut)
{
    const std::vector<std::string> rows = note_table_rows();
    ASSERT_EQ(rows.size(), 39u);
    // r is the note in the first column, and the third column holds r + 76. Row 51 is therefore
    // the last full one, with 51 + 76 = 127.
    for (int r = 16; r <= 53; ++r) {
        const std::string& row = rows[std::size_t(r - 16)];
        // An entry takes 18 characters and the gap between columns 9. Three entries and two gaps
        // make 72; without the third entry, two entries and two gaps make 54, because the gap
        // after the second is still printed.
        EXPECT_EQ(row.size(), r <= 51 ? 72u : 54u) << "row " << r << ": '" << row << "'";
    }
}

TEST(TextNoteTable, NotesForChecking)
{
    // The columns begin with notes 16, 54 and 92, so a note's row is its number less the first
    // note of its column: note 69 is in column 1, row 69 - 54 = 15.
    const struct {
        const char* entry;
        std::size_t row;
        std::size_t column;
        // clang-format off
    } cases[] = {
        {" 60   C4    261.63", 60 - 54, 1},
        {" 69   A4    440.00", 69 - 54, 1},
        {"127   G9  12543.85", 127 - 92, 2},
        {" 16   E0     20.60", 0, 0},
        {" 92  G#6   1661.22", 0, 2},
        {" 61  C#4    277.18", 61 - 54, 1},
    };
    // clang-format on
    const std::vector<std::string> rows = note_table_rows();
    ASSERT_EQ(rows.size(), 39u);
    for (const auto& c : cases) {
        // A column starts every 27 characters, the 18 of an entry and the 9 of the gap; column 2
        // thus begins at character 54.
        EXPECT_EQ(rows[c.row].substr(c.column * 27, 18), c.entry);
    }
    const std::string text = printed(midi_help);
    // The two places left over in the third column would belong to notes 128 and 129, which must
    // not be printed.
    EXPECT_EQ(text.find("128  "), std::string::npos);
    EXPECT_EQ(text.find("129  "), std::string::npos);
}

// ---- The licence ----------------------------------------------------------------------------

std::vector<std::vector<std::string>> paragraphs_of(const std::vector<std::string>& lines)
{
    // There is always a paragraph to append to, even before the first line. Each empty line opens
    // another, so two empty lines in a row leave an empty paragraph between them.
    std::vector<std::vector<std::string>> paragraphs(1);
    for (const std::string& line : lines) {
        if (line.empty()) {
            paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(line);
        }
    }
    return paragraphs;
}

// The words of a paragraph filled greedily into lines of at most width characters.
std::vector<std::string> filled(const std::vector<std::string>& paragraph, std::size_t width)
{
    std::vector<std::string> lines(1);
    for (const std::string& text_line : paragraph) {
        std::istringstream words(text_line);
        std::string word;
        while (words >> word) {
            // The reference is taken anew for each word, because push_back below may move the
            // lines and leave an older reference dangling.
            std::string& line = lines.back();
            if (line.empty()) {
                // The first word goes in without a length check or a leading space. A word longer
                // than width is never split; it gets a line to itself.
                line = word;
            } else if (line.size() + 1 + word.size() <= width) {
                line += " " + word;
            } else {
                lines.push_back(word);
            }
        }
    }
    return lines;
}

TEST(TextLicense, NoticeThenTheTwoClauseTerms)
{
    const std::string text = printed(license);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto paragraphs = paragraphs_of(lines_of(text));
    ASSERT_EQ(paragraphs.size(), 5u);
    const char* starts[] = {
        "Copyright (c) 2026, the tweeq developers",
        "Redistribution and use in source and binary forms, with or without modification, are permitted",
        "Redistributions of source code must retain the above copyright notice,",
        "Redistributions in binary form must reproduce the above copyright notice,",
        "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\"",
    };
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        ASSERT_FALSE(paragraphs[i].empty()) << "paragraph " << i << " is empty: a doubled empty line";
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(paragraphs[i][0].rfind(starts[i], 0), 0u) << paragraphs[i][0];
    }
    EXPECT_EQ(paragraphs[0].size(), 1u);
    const std::string last = paragraphs[4].back(), end = "EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.";
    // The length is compared first because the subtraction is unsigned and would wrap around for a
    // line shorter than the ending.
    EXPECT_TRUE(last.size() >= end.size() && last.compare(last.size() - end.size(), end.size(), end) == 0) << last;
}

// Each paragraph is refilled from its own words and must come out unchanged, which also catches
// lines broken too early. At width 97, a line of 90 characters still takes a word of 6 (90 + 1 + 6
// = 97) but not one of 7.
TEST(TextLicense, ParagraphsAreFilledGreedilyToNinetySevenColumns)
{
    const std::vector<std::string> lines = lines_of(printed(license));
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 97u) << line;
        EXPECT_TRUE(line.empty() || (line.front() != ' ' && line.back() != ' ')) << "'" << line << "'";
    }
    for (const auto& paragraph : paragraphs_of(lines)) EXPECT_EQ(paragraph, filled(paragraph, 97));
}

// ---- The manual page --------------------------------------------------------------------

bool have_groff()
{
    // The shell's "command -v" succeeds only if it finds the program; its output is discarded to
    // keep the test log clear.
    return std::system("command -v groff >/dev/null 2>&1") == 0;
}

// What groff writes on standard error while formatting the page with every warning on.
std::string groff_warnings(const std::string& page, const std::string& device)
{
    const std::string dir = temp_dir();
    // -z suppresses the formatted page, so only the diagnostics remain, and they go into a file in
    // a fresh directory.
    const std::string command = "groff -man -ww -z -T" + device + " '" + page + "' 2>'" + dir + "/err'";
    const int status = std::system(command.c_str());
    // The exit status is put into the result as well, so that a groff that fails without a message
    // does not look like a page without warnings.
    return (status == 0 ? "" : "groff failed\n") + read_file(dir + "/err");
}

// The printed page is compared with the same fixture in EachTextIsPrintedByteForByte, so the two
// tests together tie the built file to the tool's output.
TEST(TextManPage, BuildWritesThePageTheToolPrints)
{
    EXPECT_EQ(read_file(TWEEQ_MAN_PAGE), fixture("man_page.txt"));
}

// The page is formatted both for a terminal and for PostScript, since line lengths and fonts
// differ between them and a warning may arise in only one.
TEST(TextManPage, FormatsWithoutAnyWarning)
{
    if (!have_groff()) GTEST_SKIP() << "groff is not installed";
    for (const char* device : {"utf8", "ps"}) {
        EXPECT_EQ(groff_warnings(TWEEQ_MAN_PAGE, device), "") << device;
    }
}

TEST(TextManPage, SectionsAndEntriesInOrder)
{
    const std::vector<std::string> lines = lines_of(printed(man_page_source));
    std::vector<std::string> heads;
    std::size_t entries = 0, examples = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".TH", 0) == 0 || lines[i].rfind(".SH", 0) == 0) heads.push_back(lines[i]);
        if (lines[i] == ".TP") {
            ++entries;
            // The lines after a macro are looked at by index, so the text must not end right
            // behind it.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind(".BR \\-", 0), 0u) << lines[i + 1];
        }
        if (lines[i] == ".RS") {
            ++examples;
            ASSERT_LT(i + 2, lines.size());
            // An example is exactly one bold command line between .RS and .RE; a second line in
            // the block would fail the next check.
            EXPECT_EQ(lines[i + 1].rfind("\\fBtweeq ", 0), 0u) << lines[i + 1];
            EXPECT_EQ(lines[i + 2], ".RE");
        }
    }
    const std::vector<std::string> expected_heads = {
        ".TH tweeq 1",  ".SH NAME",     ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
        ".SH EXAMPLES", ".SH SEE ALSO", ".SH NOTES",    ".SH AUTHOR",
    };
    EXPECT_EQ(heads, expected_heads);
    EXPECT_EQ(entries, 26u);
    EXPECT_EQ(examples, 5u);
    const std::string text = printed(man_page_source);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    // Together with the check above, this makes the page end in exactly one empty line.
    EXPECT_NE(text[text.size() - 3], '\n') << "ends with more than two line feeds";
}

// ---- The informational options in the driver --------------------------------------------

TEST(TextOptions, EachSpellingPrintsItsTextAndEndsTheRun)
{
    const struct {
        const char* option;
        const char* fixture;
        // clang-format off
    } cases[] = {
        {"--version", "version.txt"},   {"-v", "version.txt"},         {"--help", "usage.txt"},
        {"-h", "usage.txt"},            {"--midi-help", "midi_help.txt"}, {"--morse-help", "morse_help.txt"},
        {"--license", "license.txt"},   {"--man-page", "man_page.txt"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each spelling gets a run of its own, as the option ends the run. Comparing the whole
        // output also shows that nothing is printed before or after the text.
        const tool_result result = run_tool({c.option});
        EXPECT_EQ(result.out, fixture(c.fixture)) << c.option;
        EXPECT_EQ(result.err, "") << c.option;
        EXPECT_EQ(result.exit_status, 0) << c.option;
    }
}

// Nothing behind an informational option is looked at; nothing before it is undone.
TEST(TextOptions, OnlyTheFirstTextAndNoErrorLine)
{
    const struct {
        std::vector<std::string> args;
        const char* fixture;
    } cases[] = {
        {{"--version", "--help"}, "version.txt"},
        {{"--license", "--man-page"}, "license.txt"},
        {{"--version", "bogus"}, "version.txt"},
        {{"--help", "-f", "5"}, "usage.txt"},
        {{"-h", "-m"}, "usage.txt"},
        {{"-f", "440", "-p", "--help"}, "usage.txt"},
        {{"-w", "30", "--morse-help", "-c", "E"}, "morse_help.txt"},
    };
    for (const auto& c : cases) {
        // "-f 5" is an error when it comes first (NotReachedAfterAnInvalidValue), so its case here
        // shows that the arguments behind "--help" are not even checked.
        const tool_result result = run_tool(c.args);
        EXPECT_EQ(result.out, fixture(c.fixture)) << c.args[0] << " ... " << c.args.back();
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// Arguments are handled from left to right, so the bad frequency ends the run before "--help" has
// its turn. The error line goes to standard output, not to standard error.
TEST(TextOptions, NotReachedAfterAnInvalidValue)
{
    const tool_result result = run_tool({"-f", "5", "--help"});
    EXPECT_EQ(result.out, "Error: SE_INVALID_FREQUENCY\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);  // a failure, unlike the informational options
}

// The Morse marks of a text at the default speed (one dit 60 ms, 750 Hz), each character
// followed by its letter gap; the text must hold no separators.
std::vector<segment> morse_segments(const std::vector<std::string>& codes)
{
    std::vector<segment> segments;
    for (const std::string& code : codes) {
        for (char mark : code) {
            // A dash lasts three dits, 3 x 60 = 180 ms, and a dot one.
            segments.push_back({750, mark == '-' ? 180.0 : 60.0});
            segments.push_back({0, 60});
        }
        // The last mark has already been followed by 60 ms of silence, so 120 more complete the
        // letter gap of 180 ms, three dits. A single "." thus takes 60 + 60 + 120 = 240 ms.
        segments.push_back({0, 120});
    }
    return segments;
}

// "-c" takes the next argument as its text even when that looks like an option, so "--help" is
// sent in Morse and no usage is printed.
TEST(TextOptions, TakenAsTheValueOfTheOptionBefore)
{
    const capture_result result = capture_file({"-c", "--help"});
    EXPECT_EQ(result.tool.out, "");
    EXPECT_EQ(result.tool.exit_status, 0);
    const std::vector<std::string> codes = {"-....-", "-....-", "....", ".", ".-..", ".--."};
    // The comparison is exact, including the letter gap after the last character. The six
    // characters last 4560 ms in all, which is 201096 samples at 44100 a second.
    EXPECT_TRUE(same_samples(result.samples, expected_samples(morse_segments(codes))));
}

// capture_file puts "-o" and the file in front, so the file is already open when "--license" ends
// the run. It must still be left as a valid .wav file without samples.
TEST(TextOptions, OutputFileOpenedBeforeIsFinishedEmpty)
{
    const capture_result result = capture_file({"--license"});
    EXPECT_EQ(result.tool.out, fixture("license.txt"));
    EXPECT_EQ(result.tool.exit_status, 0);
    const std::string bytes = read_file(result.path);
    // The size is asserted first because substr throws when its start lies beyond the end of the
    // string.
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(40, 4), std::string(4, '\0')) << "data size";
}

}  // namespace
