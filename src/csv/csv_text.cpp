#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Appends `field`, quoted if it holds a comma, a quote or a line end.
void append_field(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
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

std::string export_text(const Entries& entries) {
  std::string out;
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (i > 0) out += ',';
    out += column_name(static_cast<Column>(i));
  }
  out += kLineEnd;
  for (std::size_t entry = 0; entry < entries.size(); ++entry) {
    out += std::to_string(entry + 1);
    for (std::size_t i = 1; i < kColumnCount; ++i) {
      out += ',';
      append_field(out, field_text(entries[entry], static_cast<Column>(i)));
    }
    out += kLineEnd;
  }
  return out;
}

}  // namespace tambrix::csv
