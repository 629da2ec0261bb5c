// The header's names and the rows' checks, out of the reader's short paths;
// and the problems as they are told.
#include "csv/row_checks.h"

#include <algorithm>
#include <array>

namespace tambrix::csv {

namespace {

bool is_separator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

// What the one-cell header's problem adds to "unknown column": how to open the
// CSV by the separator the file itself used, the first one in that cell.
std::string one_cell_header_hint(std::string_view cell) {
  std::size_t end = 0;
  while (end < cell.size() && !is_separator(cell[end])) ++end;
  const char separator = end < cell.size() ? cell[end] : ',';
  const char* kind = separator == ';' ? "semicolon" : separator == '\t' ? "tab" : "comma";
  const char* choice = separator == ';' ? "Semicolon" : separator == '\t' ? "Tab" : "Comma only";
  return std::string(": the spreadsheet saved each row as a single cell; open the CSV as ") + kind +
         "-separated text (Gnumeric: File > Open, file type Text import (configurable), separator " + choice +
         ") and save it again";
}

bool find_column(std::string_view name, Column& column) {
  // Their lengths are known at once: a header of many names
  // compares each with all of them.
  static const auto names = [] {
    std::array<std::string_view, kColumnCount> all{};
    for (std::size_t i = 0; i < kColumnCount; ++i) all[i] = column_name(static_cast<Column>(i));
    return all;
  }();
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (name == names[i]) {
      column = static_cast<Column>(i);
      return true;
    }
  }
  return false;
}

// Whether a header cell holds column names with a separator between
// them: a spreadsheet that took the file for another separator saved
// each whole line as one cell.
bool holds_header(std::string_view cell) {
  std::size_t end = 0;
  while (end < cell.size() && !is_separator(cell[end])) ++end;
  Column column = Column::entry;
  return end < cell.size() && find_column(cell.substr(0, end), column);
}

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void RowChecks::field_is_too_long() {
  if (field_too_long) return;
  problem(row_line, [&]() -> std::string {
    return "a field longer than " + std::to_string(kLongestField) + " bytes, more than any column holds";
  });
  field_too_long = true;
  row_bad = true;
  checking = false;
  if (!header_done) stop();
}

void RowChecks::long_row_field(const char* bytes, std::size_t length) {
  begin_row();
  const std::size_t slot = field_count++;
  if (length > kLongestField) return field_is_too_long();
  if (slot >= column_count) return;
  std::memcpy(field_bytes[slot], bytes, length);
  field_lengths[slot] = length;
}

// A field of a row that has had its problem, or one
// after the reading stopped.
void RowChecks::other_field() {
  if (stopped) return;
  begin_row();
  ++field_count;
}

// Any other line end: the header's, that of a row that has had its problem,
// or one after the reading stopped.
void RowChecks::other_line_end() {
  if (stopped || !in_row) return;
  if (!header_done) {
    end_header();
  } else if (!row_bad) {
    check_row(field_count);
  }
  end_row_state();
}

void RowChecks::header_name(const char* bytes, std::size_t length) {
  begin_row();
  ++field_count;
  if (length > kLongestField) return field_is_too_long();
  // Past a header in one cell the rest has nothing more to tell.
  if (one_cell_header) return;
  const std::string_view name(bytes, length);
  Column column = Column::entry;
  if (!find_column(name, column)) return unknown_column(name);
  const auto index = static_cast<std::size_t>(column);
  if (named[index]) return column_named_twice(column);
  named[index] = true;
  out->table.columns.push_back(column);
}

void RowChecks::unknown_column(std::string_view name) {
  header_good = false;
  for (std::size_t i = 0; i < unknown_names.size(); ++i) {
    if (unknown_names[i].first == name) {
      ++out->problems[unknown_names[i].second].count;
      return keep_at_hand(i);
    }
  }
  // Past the listed problems a broken header has nothing more to tell.
  if (tally.full()) return;
  // A row saved as one cell begins with it; names with a separator
  // further on are a header of several cells.
  one_cell_header = field_count == 1 && holds_header(name);
  unknown_names.emplace_back(std::string(name), out->problems.size());
  // The names may have moved with the vector: the one at hand is found
  // again below, or not at all.
  repeated_length = SIZE_MAX;
  problem(row_line, [&]() -> std::string {
    return "unknown column " + shown_text(std::string(name)) + (one_cell_header ? one_cell_header_hint(name) : "");
  });
  // Nor after a header in one cell.
  if (!one_cell_header) keep_at_hand(unknown_names.size() - 1);
}

// Makes `unknown_names[i]` the name that the next header
// field is compared with first.
void RowChecks::keep_at_hand(std::size_t i) {
  const std::pair<std::string, std::size_t>& unknown = unknown_names[i];
  repeated_name = unknown.first.data();
  repeated_length = unknown.first.size();
  repeated_count = &out->problems[unknown.second].count;
}

void RowChecks::column_named_twice(Column column) {
  header_good = false;
  std::size_t& listed = named_twice[static_cast<std::size_t>(column)];
  if (listed != 0) {
    ++out->problems[listed - 1].count;
    return;
  }
  if (tally.full()) return;
  listed = out->problems.size() + 1;
  problem(row_line, [&]() -> std::string { return std::string("column ") + column_name(column) + " is named twice"; });
}

void RowChecks::end_header() {
  header_done = true;
  in_header = false;
  const std::vector<Column>& columns = out->table.columns;
  column_count = columns.size();
  entry_index = static_cast<std::size_t>(std::find(columns.begin(), columns.end(), Column::entry) - columns.begin());
  if (entry_index < column_count) {
    entry_bytes = field_bytes[entry_index];
    entry_length = &field_lengths[entry_index];
  }
  if (header_good && !row_bad && entry_index == column_count) {
    problem(row_line, [&]() -> std::string { return "the header names no entry column"; });
  }
  // Without a sound header no row can be checked.
  if (!header_good || row_bad || entry_index == column_count) stop();
}

[[gnu::noinline]] void RowChecks::list_field_count(std::size_t fields) {
  list_problem(row_line, [&]() -> std::string {
    return "the row has " + count_of(fields, "field", "fields") + ", the header " + std::to_string(column_count);
  });
}

[[gnu::noinline]] void RowChecks::list_bad_entry_number() {
  list_problem(row_line, [&]() -> std::string {
    return column_problem(Column::entry, std::string(field(entry_index)),
                          "not an entry number from 1 to " + std::to_string(kEntryCount));
  });
}

[[gnu::noinline]] void RowChecks::list_named_again(unsigned entry) {
  list_problem(row_line, [&]() -> std::string {
    return "entry " + std::to_string(entry) + " is named again, first on line " + std::to_string(first_line[entry - 1]);
  });
}

[[gnu::noinline]] void RowChecks::keep_row(unsigned entry) {
  first_line[entry - 1] = row_line;
  EntryRow kept{row_line, entry, {}};
  kept.fields.reserve(column_count);
  for (std::size_t i = 0; i < column_count; ++i) kept.fields.emplace_back(field(i));
  out->table.rows.push_back(std::move(kept));
}

ProblemReport report_problems(std::vector<Problem> problems, std::size_t unlisted_lines) {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  ProblemReport report;
  ProblemTally tally;
  for (const Problem& problem : problems) {
    if (!tally.lists(problem.line)) continue;
    report.listed.push_back(problem);
    if (problem.count > 1) report.listed.back().message += " (" + std::to_string(problem.count) + " times)";
  }
  report.more_lines = unlisted_lines + tally.more_lines;
  return report;
}

}  // namespace tambrix::csv
