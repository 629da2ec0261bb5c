// The directory's entries as comma-separated text: one row per entry, each
// field as the terminal shows it plus the whole record in hexadecimal, and
// the plan that turns such text back into records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "directory/directory.h"

namespace tambrix::csv {

// One record's bytes, and the 56 entry records, entry 1 first, as the
// directory file object reads them.
using Record = tambrix::Record;
using Entries = tambrix::Entries;

enum class Column : std::uint8_t { entry, name, phone_number, baud_rate, parity, data_bits, stop_bits, record };
inline constexpr std::size_t kColumnCount = 8;

// Sets `field` to the record field a field column shows; false for
// Column::entry and Column::record.
bool column_field(Column column, Field& field);

// The column's header name, e.g. "phone_number".
const char* column_name(Column column);

// The record column's text: the 128 bytes as 256 hex digits in groups of 8 with
// a blank between groups. The blanks keep spreadsheets from reading the digits
// as one number (an all-blank record's 2020...20 becomes 2.02E+255 otherwise).
inline constexpr std::size_t kRecordHexDigits = 2 * kRecordSize;
inline constexpr std::size_t kRecordHexGroup = 8;
inline constexpr std::size_t kRecordTextLength = kRecordHexDigits + kRecordHexDigits / kRecordHexGroup - 1;

// The text export shows for a field column of `record`: each byte as its code
// page 437 glyph in UTF-8, blanks and 00h bytes at either end left out, but for
// the leading blanks of the name (left-justified: they are data). For
// Column::record the grouped hex digits; "" for Column::entry.
std::string field_text(const Record& record, Column column);

// The characters that make a spreadsheet run a cell as a formula
// when a text begins with one.
inline constexpr char kFormulaLeaders[] = "=+-@";
// What keeps a spreadsheet from running a text as a formula: a quote before it,
// which spreadsheets read as "this cell is text".
inline constexpr char kFormulaGuard = '\'';

// `text` as export writes it: kFormulaGuard before it when it begins with one
// of kFormulaLeaders, with kFormulaGuard and one of them, with TAB or with CR
// (import takes exactly one guard off).
std::string guarded_text(const std::string& text);

// Reads a record column's text into `record`: the export's grouped spelling, or
// the 256 digits without blanks that earlier versions wrote; either letter
// case. Returns false, `record` then undefined, otherwise.
bool parse_record(const std::string& text, Record& record);

// When `text` is what a spreadsheet or a data tool makes of `stored` on a
// default open and save (the same number written otherwise, a date or
// time it was not, a formula's result, an error value, a dropped leading
// apostrophe, an empty cell for a missing-value word), says what
// happened, e.g. "the same number written otherwise"; nullptr when it is
// not. `text` differs from `stored`.
const char* spreadsheet_rewrite(const std::string& stored, const std::string& text);

// Whether `text` looks like UTF-8 that a tool read as Latin-1 or Windows-1252
// on the way (`Â£5` for `£5`).
bool looks_double_encoded(const std::string& text);

// Stores `text` into a field column of `record` as the editor stores a typed
// answer (an empty text gives blanks). Returns "" when done, else what is
// wrong, and `record` is then unchanged.
std::string store_field(const std::string& text, Column column, Record& record);

// The separators export writes and import reads from the header line.
inline constexpr char kSeparators[] = ",;\t";

struct ExportOptions {
  char separator = ',';  // one of kSeparators
  bool raw = false;      // every field as field_text gives it, without the guard
  bool record_column = true;
  const char* line_end = "\r\n";
};

// The whole export: the header and 56 rows, `options.line_end` after each
// (CR LF), fields quoted where they need it, each field column's text guarded
// unless `options.raw`, the record column left out unless
// `options.record_column`.
std::string export_text(const Entries& entries, const ExportOptions& options = {});

// A problem found in the text, on line `line` (from 1), `count` times there.
struct Problem {
  std::size_t line = 0;
  std::string message;
  std::size_t count = 1;
};

// Reading an import's CSV as it comes, in chunks of this many bytes.
inline constexpr std::size_t kInputChunkSize = 64 * 1024;
// The longest field any column holds: the record column's
// grouped hexadecimal digits.
inline constexpr std::size_t kLongestField = kRecordTextLength;
// Problems listed at most; past them only the number of further
// lines with problems is told.
inline constexpr std::size_t kProblemLimit = 50;
// How far a row that is known bad is read to find its end
// before the reading stops.
inline constexpr std::size_t kBadRowLimit = std::size_t{1} << 20;

// A row that passed every check needing no directory: the header's field
// count, an entry number from 1 to 56 named on no row before it. Its fields
// are in the header's order.
struct EntryRow {
  std::size_t line = 0;
  unsigned entry = 0;
  std::vector<std::string> fields;
};

// What reading the CSV kept: the header's columns and the good rows
// (at most one per entry).
struct Table {
  std::vector<Column> columns;
  std::vector<EntryRow> rows;
};

struct Reading {
  Table table;
  std::vector<Problem> problems;   // in line order, each of a line once with its count, at most kProblemLimit
  std::size_t unlisted_lines = 0;  // further lines with problems, past the limit
  bool read_failed = false;        // `read` reported an error; the reading stopped there
};

// Reads the CSV text that `read` gives (it fills up to its count of bytes and
// returns how many, 0 at the end, -1 on an error), in RFC 4180 form with CR LF,
// LF or bare CR line ends and an optional UTF-8 byte-order mark, its fields
// separated by the first of kSeparators the header line holds outside quotes (a
// comma when it holds none), and checks every row against the header. Memory
// stays bounded whatever the text: a field longer than kLongestField is a
// problem at once and is not held; a bad header ends the reading.
Reading read_csv(const std::function<long(char*, std::size_t)>& read);

// What a line begins with that read_csv skips above the header with
// ReadOptions::comment_lines.
inline constexpr char kCommentMark = '#';

struct ReadOptions {
  // Lines above the header that begin with kCommentMark are left out, as
  // if empty: a text that says how to change it, in the user's editor.
  bool comment_lines = false;
};
Reading read_csv(const std::function<long(char*, std::size_t)>& read, const ReadOptions& options);

// The same for a text in memory, handed over `chunk` bytes at a time.
Reading read_csv_text(const std::string& text, std::size_t chunk = kInputChunkSize);

// `problems` and the `unlisted_lines` behind them as they are told: in line
// order, at most kProblemLimit, each message followed by " (N times)" when it
// occurred N > 1 times on its line, and the number of lines with problems past
// those (counting `unlisted_lines`).
struct ProblemReport {
  std::vector<Problem> listed;
  std::size_t more_lines = 0;
};
ProblemReport report_problems(std::vector<Problem> problems, std::size_t unlisted_lines);

// `text` in quotes as a message shows it: control bytes and bytes that are not
// UTF-8 escaped, a long text cut short.
std::string shown_text(const std::string& text);

// "column NAME: "TEXT": WHAT", the message for a bad cell.
std::string column_problem(Column column, const std::string& text, const std::string& what);

// One entry the import changes.
struct Change {
  unsigned entry = 0;  // 1 to 56
  Record before{};
  Record after{};
};

// Entry `entry` gets the name that entry `holder` has now.
struct NameTaken {
  unsigned entry = 0;
  unsigned holder = 0;
  bool operator==(const NameTaken&) const = default;
};

struct Plan {
  std::vector<Change> changes;    // in entry order, only records whose bytes differ
  std::vector<Problem> problems;  // every bad row, in line order; when any is here nothing may be written
  // Without a record column, the entries that rows give a name another
  // entry holds now: sorted rows, most likely, where each entry keeps
  // the rest of its own record.
  std::vector<NameTaken> names_taken;
};

struct ImportOptions {
  bool accept_rewrites = false;  // store fields that look like a spreadsheet's rewrite as well
};

// Works out what importing the rows of `table` does to `current`.
Plan plan_import(const Table& table, const Entries& current, const ImportOptions& options = {});

// The lines --dry-run prints for `change`, e.g. `entry 3 name: "Old" -> "New"`,
// each without line end; a quote or backslash in a text is shown as \" or \\.
std::vector<std::string> describe_change(const Change& change);

}  // namespace tambrix::csv
