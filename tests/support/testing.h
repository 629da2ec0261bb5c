// What the tests and the fuzz targets know about the program from outside:
// the texts it writes, the directory file's images, and the tools the tests
// run it under. One definition each, so that a changed text is changed here
// and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tambrix {
// A field of a directory entry (directory/directory.h), declared here alone
// so that the names of the file object stay out of the tests' namespace.
enum class Field : std::uint8_t;
}  // namespace tambrix

namespace tambrix::test {

// A file image, or any other run of bytes.
using Bytes = std::vector<std::uint8_t>;

// Returns the bytes of record `record` (from 1) of `image`, zeros for those
// past its end.
Bytes record_of(const Bytes& image, std::size_t record);
// Returns the bytes of the record that holds entry
// `entry` (1 to 56) of `image`.
Bytes entry_record(const Bytes& image, unsigned entry);

// Returns where the record of entry `entry` (1 to 56) starts in a file image.
std::size_t entry_offset(unsigned entry);
// Returns where field `field` of entry `entry` (1 to
// 56) starts in a file image.
std::size_t field_offset(unsigned entry, Field field);

// The program's only escape sequences: normal colours, clear the screen,
// cursor home. All three blank the screen in the normal colours and home the
// cursor: how every screen begins and how every run that opened the file ends.
inline const std::string kNormalColours = "\x1b[0m";
inline const std::string kClearScreen = "\x1b[2J";
inline const std::string kHomeCursor = "\x1b[H";
inline const std::string kClearHome = kNormalColours + kClearScreen + kHomeCursor;

// The two heading rows of a listing screen, and the two with their line ends.
inline const std::string kHeading1 = "   Name                      Phone number  Baud Parity Data bits Stop bits";
inline const std::string kHeading2(74, '-');
inline const std::string kHeadings = kHeading1 + "\r\n" + kHeading2 + "\r\n";

// The command prompt under every listing screen.
inline const std::string kCommandPrompt = "Enter \"N\" for next screen, \"E\" to exit, or \"C\" to change an entry : ";
// The editor's first question.
inline const std::string kEntryPrompt = "Enter record number to change : ";

// The editor's questions about the six fields, in the order it asks them:
// the line that shows the field as stored, before the field's bytes, and the
// prompt for its new value.
struct FieldQuestion {
  std::string current;
  std::string prompt;
};
inline const std::array<FieldQuestion, 6> kFieldQuestions = {{
    {"Current name is - ", "Enter new name : "},
    {"Current number is - ", "Enter new number : "},
    {"Current baud rate is - ", "Enter new baud rate : "},
    {"Current parity is - ", "Enter new parity : "},
    {"Current number of data bits is - ", "Enter new data bits : "},
    {"Current number of stop bits is - ", "Enter new stop bits : "},
}};
// Returns what the editor writes for field `field` (from 0) whose stored
// bytes show as `shown`, on a pipe: the field's line and its prompt, then the
// LF that stands for the answer's unechoed Enter.
std::string piped_question(std::size_t field, const std::string& shown);

// The message of a run that finds no directory file, and all such a run writes.
inline const std::string kNotFound = "TAMBRIX.DIR not found on current drive or directory";
inline const std::string kNotFoundScreen = kClearHome + kNotFound + "\r\n";
// The same for a directory file that another program holds locked.
inline const std::string kInUse = "TAMBRIX.DIR is in use by another program";
inline const std::string kInUseScreen = kClearHome + kInUse + "\r\n";

// What the editor writes on standard error given an operand, and the first
// line of its --help.
inline const std::string kNoArguments =
    "tambrix-dir: takes no arguments: it edits tambrix.dir in the current directory"
    " (tambrix-dir-csv takes a file name)\nTry 'tambrix-dir --help' for more information.\n";
inline const std::string kEditorUsage = "Usage: tambrix-dir [--help | --version]\n";
// All the editor writes on standard error when its --help or --version
// cannot be written, as on /dev/full.
inline const std::string kEditorDiskFull = "tambrix-dir: standard output: write error: No space left on device\n";

// Failure messages of the console and of the directory file by its own name.
inline const std::string kDataFormat = "Data format error in file USER";
inline const std::string kOperation = "Operation error in file USER";
inline const std::string kDeviceFull = "Device full error in file tambrix.dir";

// How every failure report begins: on a line of its own.
inline const std::string kReportStart = "\r\n? Error: ";

// Returns the three rows of the failure report for `message` and error code
// `code` (right-justified in five columns), as a terminal shows them.
std::vector<std::string> report_rows(const std::string& message, const std::string& code);
// Returns the whole failure report, as the program writes it: its rows
// after kReportStart's line end, each with its line end.
std::string report(const std::string& message, const std::string& code);
std::string report(const std::string& message, std::uint16_t code);

// What tambrix-dir-csv writes: the start of each message, the line after an
// import of the default file that changed nothing, the end of a refused
// spreadsheet rewrite, the refusal of a control character such as U+0009,
// and that of a cell that is not UTF-8.
inline const std::string kCsvProgram = "tambrix-dir-csv: ";
inline const std::string kCsvNothingChanged = "nothing changed in tambrix.dir\n";
inline const std::string kCsvRewriteHint = "; open the CSV with every column as text, or import with --accept-rewrites";
inline const std::string kCsvNotUtf8 =
    "not valid UTF-8: save the CSV as UTF-8 (in LibreOffice: File > Save As, Text CSV, Edit filter settings, "
    "Character set Unicode (UTF-8))";
// What a refusal of a double-encoded cell adds.
inline const std::string kCsvDoubleEncoded =
    "; the text looks double-encoded (UTF-8 read as Latin-1 on the way): set the character set to UTF-8 in the "
    "spreadsheet or tool that first read the export, and export again";
std::string csv_control_character(unsigned code_point);
// What follows the unknown column of a header whose rows a
// spreadsheet saved as single cells.
// `kind` and `choice` name the separator the file used ("comma", "Comma only").
inline std::string csv_one_cell_header(const std::string& kind, const std::string& choice) {
  return ": the spreadsheet saved each row as a single cell; open the CSV as " + kind +
         "-separated text (Gnumeric: File > Open, file type Text import (configurable), separator " + choice +
         ") and save it again";
}
inline const std::string kCsvOneCellHeader = csv_one_cell_header("comma", "Comma only");
// A field longer than the longest column (the record column's 287 characters),
// and the reading's end when such a row does not end within its limit.
inline const std::string kCsvFieldTooLong = "a field longer than 287 bytes, more than any column holds";
inline const std::string kCsvNoRowEnd = "no end of the row within 1 MiB; the rest of the text is not read";
// A write error on standard output, or standard output closed at the start.
inline const std::string kCsvOutputFull = "tambrix-dir-csv: standard output: write error: No space left on device\n";
inline const std::string kCsvOutputClosed = "tambrix-dir-csv: standard output: write error: Bad file descriptor\n";

// Returns the UTF-8 glyph a terminal shows for the stored byte `byte`.
std::string glyph(std::uint8_t byte);
// Returns the glyphs of `count` bytes of `bytes` from `offset` on.
std::string glyphs(const Bytes& bytes, std::size_t offset, std::size_t count);

// Returns whether an executable named `tool` stands in a folder of $PATH.
bool tool_on_path(const std::string& tool);

// Returns whether the tests run in continuous integration ($CI is set),
// where every tool is installed on purpose and a missing one is a fault.
bool running_in_ci();

}  // namespace tambrix::test

// In a GoogleTest test or fixture: unless `usable`, skips the test with the
// reason `why`, or fails it with that reason in continuous integration.
#define SKIP_OR_FAIL_UNLESS(usable, why)                     \
  do {                                                       \
    if (!(usable)) {                                         \
      if (::tambrix::test::running_in_ci()) FAIL() << (why); \
      GTEST_SKIP() << (why);                                 \
    }                                                        \
  } while (false)
