// Reading an import's CSV as it comes: libcsv parses each chunk as it is
// read, told of every line end outside quotes (CSV_REPALL_NL); lines inside
// quoted fields are counted from the fields' bytes. Only the rows that pass
// the checks needing no directory are kept, so that memory stays bounded
// whatever the input holds.
#include <csv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = sizeof kByteOrderMark - 1;

// libcsv grows its field buffer through this: past the longest field, and
// the closing quote it holds for a while and the byte after, it refuses, and
// the parse stops with CSV_ENOMEM there. A field of one byte more than the
// longest can still come through whole, so its length is checked there too.
constexpr std::size_t kFieldBufferLimit = kLongestField + 2;
void* bounded_realloc(void* block, std::size_t size) {
  return size > kFieldBufferLimit ? nullptr : std::realloc(block, size);
}

// Blanks are part of a field: "Bob " and " 300" are what they say.
int no_space(unsigned char) { return 0; }

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// libcsv's state between rows (ROW_NOT_BEGUN, which its header leaves to csv.c).
constexpr int kRowNotBegun = 0;
// The most the parser is handed at once; see Reader::feed.
constexpr std::size_t kPieceSize = 4096;
// The header line is held until it shows its separator, at most this far (the column names take 70 bytes).
constexpr std::size_t kHeaderScanLimit = 4096;

bool is_separator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

bool find_column(std::string_view name, Column& column) {
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (name == column_name(static_cast<Column>(i))) {
      column = static_cast<Column>(i);
      return true;
    }
  }
  return false;
}

// Whether a header cell holds column names with a separator between them: a spreadsheet that took the file
// for another separator saved each whole line as one cell.
bool holds_header(std::string_view cell) {
  std::size_t end = 0;
  while (end < cell.size() && !is_separator(cell[end])) ++end;
  Column column = Column::entry;
  return end < cell.size() && find_column(cell.substr(0, end), column);
}

constexpr char kOneCellHeader[] =
    ": the spreadsheet saved each row as a single cell; open the CSV as comma-separated text (Gnumeric: File > "
    "Open, file type Text import (configurable), separator Comma only) and save it again";

bool parse_entry_number(std::string_view text, unsigned& entry) {
  if (text.empty() || text.size() > 3) return false;
  entry = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    entry = entry * 10 + static_cast<unsigned>(c - '0');
  }
  return entry >= 1 && entry <= kEntryCount;
}

// Whether `length` bytes hold a CR or an LF; short fields, the most common, are looked at byte by byte.
bool holds_line_end(const char* bytes, std::size_t length) {
  if (length < 16) {
    for (std::size_t i = 0; i < length; ++i) {
      if (is_line_end(bytes[i])) return true;
    }
    return false;
  }
  return std::memchr(bytes, '\n', length) != nullptr || std::memchr(bytes, '\r', length) != nullptr;
}

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Counts line ends: LF, CR LF and a bare CR each end one line.
struct LineCounter {
  std::size_t line = 1;  // the line being read
  bool after_cr = false;

  void line_end(char c) {
    if (!(c == '\n' && after_cr)) ++line;
    after_cr = c == '\r';
  }
  void other_byte() { after_cr = false; }
  // The line ends among `length` bytes of a quoted field; a quote came before them.
  void in_field(const char* bytes, std::size_t length) {
    for (const char* end = bytes + length; bytes != end; ++bytes) {
      if (is_line_end(*bytes)) {
        line_end(*bytes);
      } else {
        after_cr = false;
      }
    }
  }
};

struct Reader {
  csv_parser parser{};
  Reading* out = nullptr;

  LineCounter lines;
  bool field_after_cr = false;  // within a quoted field dropped in parts: its last part ended in a CR

  // The first bytes, held until the header line shows which separator the text uses.
  bool start_read = false;
  std::string start;
  std::size_t start_scanned = 0;
  bool start_quoted = false;   // the scan is inside quotes
  bool start_content = false;  // the scan has met the header line's first byte
  char separator = ',';

  bool in_row = false;       // a row has begun and not ended
  std::size_t row_line = 0;  // where it began
  std::size_t field_count = 0;
  // The row's fields as they come, in place, so that a bad row costs no allocation.
  char field_bytes[kColumnCount][kLongestField] = {};
  std::size_t field_lengths[kColumnCount] = {};
  bool row_bad = false;  // it has had its problem: nothing more of it is checked or kept
  bool field_too_long = false;
  std::size_t bad_row_bytes = 0;  // dropped of a bad row, looking for its end
  bool skip_line = false;         // after malformed quoting: nothing counts up to the next line end

  bool header_done = false;
  bool named[kColumnCount] = {};
  bool header_good = true;
  bool one_cell_header = false;              // a cell of the header holds the column names
  std::size_t first_line[kEntryCount] = {};  // where each entry was named, 0 if not yet
  bool stopped = false;
  std::size_t last_unlisted_line = 0;

  // Records a problem on line `at`; `message()` gives its text, made only while problems are still
  // listed, so that a flood of bad rows costs no more than good ones.
  template <typename Message>
  void problem(std::size_t at, Message&& message) {
    if (listing()) {
      list_problem(at, message);
    } else if (at != last_unlisted_line && at != out->problems.back().line) {
      ++out->unlisted_lines;
      last_unlisted_line = at;
    }
  }
  // Out of the way of the checks of every row, which a flood of bad rows runs through.
  template <typename Message>
  [[gnu::noinline, gnu::cold]] void list_problem(std::size_t at, Message& message) {
    out->problems.push_back({at, message()});
  }
  bool listing() const { return out->problems.size() < kProblemLimit; }

  void start_parser() {
    csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    csv_set_space_func(&parser, no_space);
    csv_set_realloc_func(&parser, bounded_realloc);
  }

  void end_row_state() {
    in_row = false;
    field_count = 0;
    row_bad = false;
    field_too_long = false;
    bad_row_bytes = 0;
  }

  void begin_row() {
    if (in_row) return;
    in_row = true;
    row_line = lines.line;
  }

  void header_field(std::string_view name) {
    // Past the listed problems a broken header has nothing more to tell, nor past a header in one cell.
    if (!header_good && (!listing() || one_cell_header)) return;
    Column column = Column::entry;
    if (!find_column(name, column)) {
      one_cell_header = holds_header(name);
      problem(row_line, [&]() -> std::string {
        return "unknown column " + shown_text(std::string(name)) + (one_cell_header ? kOneCellHeader : "");
      });
      header_good = false;
      return;
    }
    bool& seen = named[static_cast<std::size_t>(column)];
    if (seen) {
      problem(row_line, [&]() -> std::string { return "column " + std::string(name) + " is named twice"; });
      header_good = false;
      return;
    }
    seen = true;
    out->table.columns.push_back(column);
  }

  void field_is_too_long() {
    if (field_too_long) return;
    problem(row_line, [&]() -> std::string {
      return "a field longer than " + std::to_string(kLongestField) + " bytes, more than any column holds";
    });
    field_too_long = true;
    row_bad = true;
    if (!header_done) stopped = true;
  }

  void on_field(const char* bytes, std::size_t length) {
    if (stopped) return;
    begin_row();
    // Only a quoted field holds line ends; its opening quote came after any CR before it.
    if (holds_line_end(bytes, length)) {
      lines.after_cr = field_after_cr;
      lines.in_field(bytes, length);
    }
    lines.other_byte();
    field_after_cr = false;
    ++field_count;
    if (length > kLongestField) field_is_too_long();
    if (row_bad) return;
    if (!header_done) {
      header_field(std::string_view(bytes, length));
    } else if (field_count <= out->table.columns.size()) {
      std::memcpy(field_bytes[field_count - 1], bytes, length);
      field_lengths[field_count - 1] = length;
    }
  }

  void end_header() {
    header_done = true;
    if (header_good && !row_bad && !named[static_cast<std::size_t>(Column::entry)]) {
      problem(row_line, [&]() -> std::string { return "the header names no entry column"; });
    }
    // Without a sound header no row can be checked.
    if (!header_good || row_bad || !named[static_cast<std::size_t>(Column::entry)]) stopped = true;
  }

  // A line end outside quotes (`end` is CR or LF), or the end of the text (-1): the row, if one began,
  // ends there.
  void on_line_end(int end) {
    if (stopped) return;
    if (in_row) {
      if (!header_done) {
        end_header();
      } else if (!row_bad) {
        check_row();
      }
      end_row_state();
    }
    if (end >= 0) lines.line_end(static_cast<char>(end));
  }

  std::string_view field(std::size_t i) const { return std::string_view(field_bytes[i], field_lengths[i]); }

  void check_row() {
    const std::vector<Column>& columns = out->table.columns;
    if (field_count != columns.size()) {
      problem(row_line, [&]() -> std::string {
        return "the row has " + count_of(field_count, "field", "fields") + ", the header " +
               std::to_string(columns.size());
      });
      return;
    }
    unsigned entry = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] != Column::entry) continue;
      if (!parse_entry_number(field(i), entry)) {
        problem(row_line, [&]() -> std::string {
          return column_problem(Column::entry, std::string(field(i)),
                                "not an entry number from 1 to " + std::to_string(kEntryCount));
        });
        return;
      }
    }
    if (first_line[entry - 1] != 0) {
      problem(row_line, [&]() -> std::string {
        return "entry " + std::to_string(entry) + " is named again, first on line " +
               std::to_string(first_line[entry - 1]);
      });
      return;
    }
    first_line[entry - 1] = row_line;
    EntryRow kept{row_line, entry, {}};
    for (std::size_t i = 0; i < columns.size(); ++i) kept.fields.emplace_back(field(i));
    out->table.rows.push_back(std::move(kept));
  }

  static void field_callback(void* bytes, std::size_t length, void* data) {
    static_cast<Reader*>(data)->on_field(static_cast<const char*>(bytes), length);
  }
  static void row_callback(int end, void* data) { static_cast<Reader*>(data)->on_line_end(end); }

  // Counts the line ends of the first `count` bytes libcsv holds of the field in progress.
  void count_held(std::size_t count) {
    lines.after_cr = field_after_cr;
    lines.in_field(reinterpret_cast<const char*>(parser.entry_buf), count);
    field_after_cr = lines.after_cr;
  }

  // Drops what libcsv holds of a field too long to keep, but for its last byte: that may be the closing
  // quote it holds for a while, which it takes back when the field ends.
  void drop_held_part() {
    if (parser.entry_pos < 2) return;
    const std::size_t dropped = parser.entry_pos - 1;
    count_held(dropped);
    parser.entry_buf[0] = parser.entry_buf[dropped];
    parser.entry_pos = 1;
    bad_row_bytes += dropped;
  }

  void feed(const char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length && !stopped) {
      if (skip_line) {
        while (done < length && !is_line_end(bytes[done])) ++done;
        if (done == length) return;
        skip_line = false;
        lines.other_byte();
      }
      // Between rows, a run of empty lines is counted here, far faster than libcsv tells of each; the
      // parser is handed the text in pieces, so that a run after a row is met at the next piece.
      if (parser.pstate == kRowNotBegun) {
        while (done < length && is_line_end(bytes[done])) lines.line_end(bytes[done++]);
        if (done == length) return;
      }
      const std::size_t piece = std::min(length - done, kPieceSize);
      const std::size_t parsed = csv_parse(&parser, bytes + done, piece, field_callback, row_callback, this);
      done += parsed;
      if (parsed == piece || stopped) continue;
      begin_row();
      if (csv_error(&parser) == CSV_ENOMEM && parser.entry_size >= kFieldBufferLimit) {
        // The field is longer than any column: what the parser holds of it is dropped, and the rest of
        // the row goes through unkept, so that its end is found with the quoting read right.
        field_is_too_long();
        drop_held_part();
        if (bad_row_bytes > kBadRowLimit) {
          problem(lines.line, [&]() -> std::string {
            return "no end of the row within " + std::to_string(kBadRowLimit >> 20) +
                   " MiB; the rest of the text is not read";
          });
          stopped = true;
        }
        continue;
      }
      if (csv_error(&parser) == CSV_ENOMEM) throw std::bad_alloc();
      // Malformed quoting: the line it is on, after the line ends of the quoted field before it.
      count_held(parser.entry_pos);
      problem(lines.line, [&]() -> std::string {
        return csv_error(&parser) == CSV_EPARSE ? "malformed quoting" : "cannot be parsed";
      });
      // Start afresh on the next line, so that later rows are checked too.
      csv_free(&parser);
      start_parser();
      if (!header_done) stopped = true;
      end_row_state();
      field_after_cr = false;
      skip_line = true;
    }
  }

  // Whether the bytes held so far tell the separator: the first of kSeparators outside quotes on the header
  // line (after any empty lines), or the end of that line without one, which leaves the comma.
  bool start_tells_separator() {
    for (; start_scanned < start.size(); ++start_scanned) {
      const char c = start[start_scanned];
      if (c == '"') {
        start_quoted = !start_quoted;
      } else if (start_quoted) {
        continue;
      } else if (is_line_end(c)) {
        if (start_content) return true;
        continue;
      } else if (is_separator(c)) {
        separator = c;
        return true;
      }
      start_content = true;
    }
    return start.size() >= kHeaderScanLimit;
  }

  // Sets the parser to the separator and hands it the held bytes, a byte-order mark left out.
  void read_start() {
    start_read = true;
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    const std::size_t skip = start.compare(0, kByteOrderMarkLength, kByteOrderMark) == 0 ? kByteOrderMarkLength : 0;
    feed(start.data() + skip, start.size() - skip);
    std::string().swap(start);
  }

  void feed_start(const char* bytes, std::size_t length) {
    if (start_read) return feed(bytes, length);
    start.append(bytes, length);
    if (start_tells_separator()) read_start();
  }

  void finish() {
    if (!start_read && !stopped) read_start();
    if (!stopped) {
      if (csv_fini(&parser, field_callback, row_callback, this) != 0) {
        // An open quote in the row's first field gave no field yet: the row begins here, not where the
        // last one did.
        begin_row();
        problem(row_line, [&]() -> std::string { return "a quoted field is not closed"; });
      }
      if (!header_done) problem(1, [&]() -> std::string { return "no header row"; });
    }
    csv_free(&parser);
  }
};

}  // namespace

Reading read_csv(const std::function<long(char*, std::size_t)>& read) {
  Reading reading;
  Reader reader;
  reader.out = &reading;
  reader.start_parser();
  // Left unset: zeroing 64 KiB would cost more than a small import's whole parse.
  const std::unique_ptr<char[]> chunk(new char[kInputChunkSize]);
  try {
    while (!reader.stopped) {
      const long got = read(chunk.get(), kInputChunkSize);
      if (got < 0) {
        reading.read_failed = true;
        break;
      }
      if (got == 0) break;
      reader.feed_start(chunk.get(), static_cast<std::size_t>(got));
    }
    if (!reading.read_failed) reader.finish();
  } catch (...) {
    csv_free(&reader.parser);
    throw;
  }
  if (reading.read_failed) csv_free(&reader.parser);
  return reading;
}

Reading read_csv_text(const std::string& text, std::size_t chunk) {
  std::size_t at = 0;
  return read_csv([&](char* bytes, std::size_t count) {
    const std::size_t got = std::min({count, chunk, text.size() - at});
    std::memcpy(bytes, text.data() + at, got);
    at += got;
    return static_cast<long>(got);
  });
}

ProblemReport report_problems(std::vector<Problem> problems, std::size_t unlisted_lines) {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  ProblemReport report;
  report.more_lines = unlisted_lines;
  std::size_t last_counted = 0;
  for (const Problem& problem : problems) {
    if (report.listed.size() < kProblemLimit) {
      report.listed.push_back(problem);
    } else if (problem.line != report.listed.back().line && problem.line != last_counted) {
      ++report.more_lines;
      last_counted = problem.line;
    }
  }
  return report;
}

}  // namespace tambrix::csv
