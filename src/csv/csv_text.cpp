#include <algorithm>
#include <string_view>

#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

// Appends `field`, quoted if it holds the separator, a quote or a line end.
void append_field(std::string& out, const std::string& field, char separator) {
  // A plain loop: find_first_of looks each byte up in the set with a call.
  const bool special = std::any_of(field.begin(), field.end(),
                                   [&](char c) { return c == separator || c == '"' || c == '\r' || c == '\n'; });
  if (!special) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

namespace {

bool is_leader(char c) { return std::string_view(kFormulaLeaders).find(c) != std::string_view::npos; }

}  // namespace

std::string guarded_text(const std::string& text) {
  // A guard already there is guarded too: once a spreadsheet drops a guard,
  // "'=1+1" would come back as a formula; and TAB and CR lead one as well.
  const bool guarded_leader = text.size() >= 2 && text[0] == kFormulaGuard && is_leader(text[1]);
  if (text.empty() || (!is_leader(text[0]) && !guarded_leader && text[0] != '\t' && text[0] != '\r')) return text;
  return kFormulaGuard + text;
}

std::string export_text(const Entries& entries, const ExportOptions& options) {
  std::string out;
  // The record column is the last one.
  static_assert(static_cast<std::size_t>(Column::record) + 1 == kColumnCount);
  const std::size_t columns = options.record_column ? kColumnCount : kColumnCount - 1;
  for (std::size_t i = 0; i < columns; ++i) {
    if (i > 0) out += options.separator;
    out += column_name(static_cast<Column>(i));
  }
  out += options.line_end;
  for (std::size_t entry = 0; entry < entries.size(); ++entry) {
    out += std::to_string(entry + 1);
    for (std::size_t i = 1; i < columns; ++i) {
      const auto column = static_cast<Column>(i);
      const std::string text = field_text(entries[entry], column);
      out += options.separator;
      // The record column is hex digits and blanks: it never
      // begins with a formula leader.
      if (options.raw) {
        append_field(out, text, options.separator);
      } else {
        append_field(out, guarded_text(text), options.separator);
      }
    }
    out += options.line_end;
  }
  return out;
}

}  // namespace tambrix::csv
