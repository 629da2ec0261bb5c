// The checks an import's CSV gets as it is read, needing no directory: the
// header's names, and each row against the header. The reader hands them each
// field and each line end outside quotes; only the rows that pass are kept, so
// that memory stays bounded whatever the input holds. Internal to csv/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/directory_csv.h"

namespace tambrix::csv {

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Counts line ends: LF, CR LF and a bare CR each end one line, inside quotes
// or out.
struct LineCounter {
  std::size_t line = 1;  // the line being read
  bool after_cr = false;

  void line_end(char c) {
    if (!(c == '\n' && after_cr)) ++line;
    after_cr = c == '\r';
  }
  void other_byte() { after_cr = false; }
};

// Which problems are listed: the first kProblemLimit met in line order; past
// them only the lines with problems are counted, each once.
struct ProblemTally {
  std::size_t listed = 0;
  std::size_t more_lines = 0;
  std::size_t last_line = 0;  // of the last problem listed or counted

  bool full() const { return listed == kProblemLimit; }
  // Whether a problem on `line` is listed; if it is not, its line is counted.
  bool lists(std::size_t line) {
    if (!full()) {
      ++listed;
      last_line = line;
      return true;
    }
    if (line != last_line) {
      ++more_lines;
      last_line = line;
    }
    return false;
  }
};

// A field this long at most is copied by copy_short.
inline constexpr std::size_t kShortField = 16;

// Copies `length` bytes, at most kShortField, in a few moves that overlap where
// they must: for the tiny fields of a flood of rows, a call of memcpy would
// cost more than all else done for them.
inline void copy_short(char* to, const char* from, std::size_t length) {
  if (length >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else if (length > 0) {
    to[0] = from[0];
    to[length / 2] = from[length / 2];
    to[length - 1] = from[length - 1];
  }
}

inline bool parse_entry_number(const char* text, std::size_t length, unsigned& entry) {
  if (length - 1 >= 3) return false;  // none, or more than 3 digits
  entry = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return false;
    entry = entry * 10 + digit;
  }
  return entry - 1 < kEntryCount;
}

struct RowChecks {
  Reading* out = nullptr;
  // The reader's count, read where a row begins and a problem is met.
  const LineCounter* lines = nullptr;

  // While the fields that come are those of a row still without a problem,
  // after a sound header, and nothing has stopped the reading. Nearly every
  // field and line end then takes a short path, so that a flood of tiny rows
  // costs little more than splitting them; the rest go the long way round.
  bool checking = false;
  bool in_header = true;     // the same for the header's fields, until it ends or the reading stops
  bool in_row = false;       // a row has begun and not ended
  std::size_t row_line = 0;  // where it began
  std::size_t field_count = 0;
  // The row's fields as they come, in place, so that a bad row costs no
  // allocation; past the header's count they are only counted.
  char field_bytes[kColumnCount][kLongestField] = {};
  std::size_t field_lengths[kColumnCount] = {};
  bool row_bad = false;  // it has had its problem: nothing more of it is checked or kept
  bool field_too_long = false;

  bool header_done = false;
  bool named[kColumnCount] = {};
  bool header_good = true;
  std::size_t column_count = 0;       // the header's, once it has been read
  std::size_t entry_index = 0;        // the entry column's place among them
  const char* entry_bytes = nullptr;  // its field's bytes
  const std::size_t* entry_length = nullptr;
  // Each distinct problem of the header is listed once and counted: an unknown
  // name by its place in out->problems, the same for a column named twice
  // (plus one; 0 for none yet).
  std::vector<std::pair<std::string, std::size_t>> unknown_names;
  // The unknown name met last, most likely the next one too, and its problem.
  const char* repeated_name = nullptr;
  std::size_t repeated_length = SIZE_MAX;
  std::size_t* repeated_count = nullptr;  // out->problems holds room for all it lists, so this stays
  std::size_t named_twice[kColumnCount] = {};
  bool one_cell_header = false;              // the header's first cell holds the column names
  std::size_t first_line[kEntryCount] = {};  // where each entry was named, 0 if not yet
  bool stopped = false;
  ProblemTally tally;

  // Records a problem on line `at`; `message()` gives its text, made only
  // while problems are still listed, so that a flood of bad rows costs no
  // more than good ones.
  template <typename Message>
  void problem(std::size_t at, Message&& message) {
    if (tally.lists(at)) list_problem(at, message);
  }
  // Out of the way of the checks of every row, which a flood
  // of bad rows runs through.
  template <typename Message>
  [[gnu::noinline, gnu::cold]] void list_problem(std::size_t at, const Message& message) {
    out->problems.push_back({at, message(), 1});
  }

  void stop() {
    stopped = true;
    checking = false;
    in_header = false;
  }

  void begin_row() {
    if (in_row) return;
    in_row = true;
    row_line = lines->line;
  }
  void end_row_state() {
    in_row = false;
    field_count = 0;
    row_bad = false;
    field_too_long = false;
    checking = header_done && !stopped;
  }

  // Each field and each line end outside quotes (`end` is CR or LF), or the
  // end of the text (-1).
  void on_field(const char* bytes, std::size_t length) {
    if (checking) {
      row_field(bytes, length);
    } else if (in_header) {
      header_field(bytes, length);
    } else {
      other_field();
    }
  }
  void on_line_end() {
    if (checking) {
      checked_line_end();
    } else {
      other_line_end();
    }
  }

  // A field of a row being checked.
  void row_field(const char* bytes, std::size_t length) {
    if (length > kShortField) return long_row_field(bytes, length);
    begin_row();
    if (field_count < column_count) {
      copy_short(field_bytes[field_count], bytes, length);
      field_lengths[field_count] = length;
    }
    ++field_count;
  }
  // The line end of a row being checked: the row, if one began, ends there.
  void checked_line_end() {
    if (!in_row) return;
    in_row = false;
    const std::size_t fields = field_count;
    field_count = 0;
    check_row(fields);
  }

  // A field of the header: a column's name. A header of a million empty names
  // is one unknown name a million times: the name met last is only counted
  // again.
  void header_field(const char* bytes, std::size_t length) {
    if (length != repeated_length) return header_name(bytes, length);
    for (std::size_t i = 0; i < length; ++i) {
      if (bytes[i] != repeated_name[i]) return header_name(bytes, length);
    }
    // The name was met before in this row, so only these change.
    ++field_count;
    ++*repeated_count;
  }

  // A field longer than any column: a problem of its row, at once.
  void field_is_too_long();

  [[gnu::noinline]] void long_row_field(const char* bytes, std::size_t length);
  [[gnu::noinline]] void header_name(const char* bytes, std::size_t length);
  [[gnu::noinline]] void other_field();
  [[gnu::noinline]] void other_line_end();
  // Checks the row of `fields` fields that has just ended, and keeps it if it
  // passes. Its problems are told out of line, each from a function of its own.
  void check_row(std::size_t fields) {
    if (fields != column_count) {
      if (tally.lists(row_line)) list_field_count(fields);
      return;
    }
    unsigned entry = 0;
    if (!parse_entry_number(entry_bytes, *entry_length, entry)) {
      if (tally.lists(row_line)) list_bad_entry_number();
      return;
    }
    if (first_line[entry - 1] != 0) {
      if (tally.lists(row_line)) list_named_again(entry);
      return;
    }
    keep_row(entry);
  }

  // Out of line, each problem from a function of its own.
  void unknown_column(std::string_view name);
  void keep_at_hand(std::size_t i);
  void column_named_twice(Column column);
  void end_header();
  std::string_view field(std::size_t i) const { return std::string_view(field_bytes[i], field_lengths[i]); }
  void list_field_count(std::size_t fields);
  void list_bad_entry_number();
  void list_named_again(unsigned entry);
  void keep_row(unsigned entry);
};

}  // namespace tambrix::csv
