#include <algorithm>
#include <array>
#include <string>

#include "charset/charset.h"
#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

constexpr std::size_t kShownTextLimit = 40;  // characters of a bad text the message repeats

// `text` in quotes for a message, as charset's rule shows a quoted text.
std::string shown(const std::string& text) {
  ShownText pieces = shown_text_of(text.data(), text.size(), true, kShownTextLimit);
  std::string out = "\"";
  char piece[kShownPieceSize];
  while (const std::size_t length = next_shown_piece(pieces, piece)) out.append(piece, length);
  return out + "\"";
}

}  // namespace

std::string shown_text(const std::string& text) { return shown(text); }

std::string column_problem(Column column, const std::string& text, const std::string& what) {
  return std::string("column ") + column_name(column) + ": " + shown(text) + ": " + what;
}

namespace {

// The changed entries whose new name, not blank, is the name of another entry
// now. Each name is made once: a sorted import changes every entry.
std::vector<NameTaken> names_taken(const std::vector<Change>& changes, const Entries& current) {
  std::array<std::string, kEntryCount> names;
  for (std::size_t e = 0; e < kEntryCount; ++e) names[e] = field_text(current[e], Column::name);
  std::vector<NameTaken> taken;
  for (const Change& change : changes) {
    const std::string name = field_text(change.after, Column::name);
    if (name.empty() || name == names[change.entry - 1]) continue;
    for (std::size_t e = 0; e < kEntryCount; ++e) {
      if (e + 1 != change.entry && names[e] == name) {
        taken.push_back({change.entry, static_cast<unsigned>(e + 1)});
        break;
      }
    }
  }
  return taken;
}

// What a spreadsheet or data tool made of `stored` when it wrote `text`, or ""
// when `text` is not a rewrite. A tool that trims cuts the leading blanks of a
// name, alone or before it rewrites what is left.
std::string rewrite_of(const std::string& stored, const std::string& text) {
  const std::size_t first = stored.find_first_not_of(' ');
  if (first != 0 && first != std::string::npos) {
    const std::string cut = stored.substr(first);
    if (text == cut) return "its leading blanks cut";
    if (const char* rewrite = spreadsheet_rewrite(cut, text)) return std::string("its leading blanks cut, ") + rewrite;
  }
  const char* rewrite = spreadsheet_rewrite(stored, text);
  return rewrite == nullptr ? "" : rewrite;
}

// A cell that begins with the export's guard before a formula leader: the
// guard, kept by the spreadsheet or typed to keep a formula out, and not data.
std::string without_guard(const std::string& cell) {
  if (cell.empty() || cell[0] != kFormulaGuard) return cell;
  std::string text = cell.substr(1);
  return guarded_text(text) == cell ? text : cell;
}

}  // namespace

Plan plan_import(const Table& table, const Entries& current, const ImportOptions& options) {
  Plan plan;
  const std::vector<Column>& columns = table.columns;
  std::array<bool, kEntryCount> changed{};
  Entries result = current;
  for (const EntryRow& row : table.rows) {
    const std::size_t problems_before = plan.problems.size();
    auto problem = [&](std::string message) { plan.problems.push_back({row.line, std::move(message)}); };
    const unsigned entry = row.entry;
    // A table read_csv did not make may hold anything.
    if (entry == 0 || entry > kEntryCount || row.fields.size() != columns.size()) continue;
    const std::string* record_text = nullptr;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == Column::record) record_text = &row.fields[i];
    }
    Record base = current[entry - 1];
    if (record_text != nullptr && !parse_record(*record_text, base)) {
      // The row's one problem: its other cells tell what changed only
      // against the record it was exported with.
      problem(column_problem(Column::record, *record_text,
                             "not " + std::to_string(kRecordHexDigits) + " hexadecimal digits (grouped by " +
                                 std::to_string(kRecordHexGroup) + " or not)"));
      continue;
    }
    Record after = base;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column column = columns[i];
      if (column == Column::entry || column == Column::record) continue;
      // What export shows for the base keeps the base's
      // own bytes, padding and all.
      const std::string stored = field_text(base, column);
      const std::string& cell = row.fields[i];
      // As exported, with the guard or with it dropped by the spreadsheet (or
      // by an export made before it).
      if (cell == stored || cell == guarded_text(stored)) continue;
      const std::string text = without_guard(cell);
      // Only the record tells what text the row was exported with.
      const std::string rewrite =
          record_text != nullptr && !options.accept_rewrites ? rewrite_of(stored, text) : std::string();
      if (!rewrite.empty()) {
        problem(column_problem(column, cell,
                               "looks like a spreadsheet's rewrite of " + shown(stored) + " (" + rewrite +
                                   "); open the CSV with every column as text, or import with --accept-rewrites"));
        continue;
      }
      std::string wrong = store_field(text, column, after);
      if (!wrong.empty()) problem(column_problem(column, cell, wrong));
    }
    if (plan.problems.size() != problems_before) continue;
    result[entry - 1] = after;
    changed[entry - 1] = after != current[entry - 1];
  }
  if (!plan.problems.empty()) return plan;
  for (std::size_t e = 0; e < kEntryCount; ++e) {
    if (changed[e]) plan.changes.push_back({static_cast<unsigned>(e + 1), current[e], result[e]});
  }
  const bool has_record = std::find(columns.begin(), columns.end(), Column::record) != columns.end();
  if (!has_record) plan.names_taken = names_taken(plan.changes, current);
  return plan;
}

}  // namespace tambrix::csv
