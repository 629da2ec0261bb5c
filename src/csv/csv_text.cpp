#include <csv.h>

#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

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

// What the parser's callbacks build up.
struct ParseState {
  std::vector<Row>* rows = nullptr;
  Row row;
  bool in_row = false;
  std::size_t line = 0;      // the line being fed
  std::size_t row_line = 0;  // the line the row in progress began on, 0 before it began
};

void on_field(void* bytes, std::size_t length, void* data) {
  auto& state = *static_cast<ParseState*>(data);
  state.row.fields.emplace_back(static_cast<const char*>(bytes), length);
  state.in_row = true;
}

void on_row_end(int, void* data) {
  auto& state = *static_cast<ParseState*>(data);
  if (state.in_row) {
    state.row.line = state.row_line;
    state.rows->push_back(std::move(state.row));
  }
  state.row = Row{};
  state.in_row = false;
  state.row_line = 0;
}

// Blanks are part of a field: "Bob " and " 300" are what they say.
int no_space(unsigned char) { return 0; }

void start_parser(csv_parser& parser) {
  csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI);
  csv_set_space_func(&parser, no_space);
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

std::vector<Problem> parse_text(const std::string& text, std::vector<Row>& rows) {
  std::vector<Problem> problems;
  ParseState state;
  state.rows = &rows;
  csv_parser parser;
  start_parser(parser);
  std::size_t start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  // Fed a line at a time, so that each row knows the line it began on.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    ++state.line;
    if (state.row_line == 0 && text.find_first_not_of("\r\n", start) < end) state.row_line = state.line;
    std::size_t length = end - start;
    if (csv_parse(&parser, text.data() + start, length, on_field, on_row_end, &state) != length) {
      problems.push_back({state.line, csv_error(&parser) == CSV_EPARSE ? "malformed quoting" : "cannot be parsed"});
      // Start afresh on the next line, so that later rows are checked too.
      csv_free(&parser);
      start_parser(parser);
      state.row = Row{};
      state.in_row = false;
      state.row_line = 0;
    }
    start = end;
  }
  if (csv_fini(&parser, on_field, on_row_end, &state) != 0) {
    problems.push_back({state.row_line, "a quoted field is not closed"});
  }
  csv_free(&parser);
  return problems;
}

}  // namespace tambrix::csv
