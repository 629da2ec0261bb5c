// Reading an import's CSV as it comes: libcsv parses each line as it is
// fed, lines are counted here, and only the rows that pass the checks
// needing no directory are kept, so that memory stays bounded whatever the
// input holds.
#include <csv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

bool find_column(const std::string& name, Column& column) {
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (name == column_name(static_cast<Column>(i))) {
      column = static_cast<Column>(i);
      return true;
    }
  }
  return false;
}

bool parse_entry_number(const std::string& text, unsigned& entry) {
  if (text.empty() || text.size() > 3) return false;
  entry = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    entry = entry * 10 + static_cast<unsigned>(c - '0');
  }
  return entry >= 1 && entry <= kEntryCount;
}

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct Reader {
  csv_parser parser{};
  Reading* out = nullptr;

  std::size_t line = 1;   // the line being read
  bool after_cr = false;  // the last byte was a CR, so an LF now ends no further line
  bool bom_checked = false;
  std::string bom_pending;  // the first bytes while they may be a byte-order mark

  bool in_row = false;       // a row has begun and not ended
  std::size_t row_line = 0;  // where it began
  std::size_t field_count = 0;
  std::vector<std::string> fields;
  bool row_bad = false;  // it has had its problem: nothing more of it is checked or kept
  bool field_too_long = false;
  std::size_t bad_row_bytes = 0;  // read of a bad row, looking for its end
  bool skip_line = false;         // after malformed quoting: nothing counts up to the next line end

  bool header_done = false;
  bool named[kColumnCount] = {};
  bool header_good = true;
  std::size_t first_line[kEntryCount] = {};  // where each entry was named, 0 if not yet
  bool stopped = false;
  std::size_t last_unlisted_line = 0;

  // Records a problem on line `at`; `message()` gives its text, made only while problems are still
  // listed, so that a flood of bad rows costs no more than good ones.
  template <typename Message>
  void problem(std::size_t at, Message&& message) {
    if (out->problems.size() < kProblemLimit) {
      out->problems.push_back({at, message()});
    } else if (at != last_unlisted_line && at != out->problems.back().line) {
      ++out->unlisted_lines;
      last_unlisted_line = at;
    }
  }

  void start_parser() {
    csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI);
    csv_set_space_func(&parser, no_space);
    csv_set_realloc_func(&parser, bounded_realloc);
  }

  void end_row_state() {
    in_row = false;
    field_count = 0;
    fields.clear();
    row_bad = false;
    field_too_long = false;
    bad_row_bytes = 0;
  }

  void header_field(const std::string& name) {
    Column column = Column::entry;
    if (!find_column(name, column)) {
      problem(row_line, [&]() -> std::string { return "unknown column " + shown_text(name); });
      header_good = false;
      return;
    }
    bool& seen = named[static_cast<std::size_t>(column)];
    if (seen) {
      problem(row_line, [&]() -> std::string { return std::string("column ") + name + " is named twice"; });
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
    ++field_count;
    if (length > kLongestField) field_is_too_long();
    if (row_bad) return;
    if (!header_done) {
      header_field(std::string(bytes, length));
    } else if (field_count <= out->table.columns.size()) {
      fields.emplace_back(bytes, length);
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

  void on_row_end() {
    if (!header_done) {
      end_header();
    } else if (!row_bad) {
      check_row();
    }
    end_row_state();
  }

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
      if (!parse_entry_number(fields[i], entry)) {
        problem(row_line, [&]() -> std::string {
          return column_problem(Column::entry, fields[i],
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
    out->table.rows.push_back({row_line, entry, std::move(fields)});
    fields = {};
  }

  static void field_callback(void* bytes, std::size_t length, void* data) {
    static_cast<Reader*>(data)->on_field(static_cast<const char*>(bytes), length);
  }
  static void row_callback(int, void* data) { static_cast<Reader*>(data)->on_row_end(); }

  void count_line_end(char c) {
    if (!(c == '\n' && after_cr)) ++line;
    after_cr = c == '\r';
  }

  // Feeds `length` bytes that end at the first line end in them, or hold none.
  void parse(const char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length && !stopped) {
      const std::size_t got = csv_parse(&parser, bytes + done, length - done, field_callback, row_callback, this);
      done += got;
      if (row_bad) {
        bad_row_bytes += got;
        if (bad_row_bytes > kBadRowLimit) {
          problem(line, [&]() -> std::string {
            return "no end of the row within " + std::to_string(kBadRowLimit >> 20) +
                   " MiB; the rest of the text is not read";
          });
          stopped = true;
        }
      }
      if (done == length) return;
      if (csv_error(&parser) == CSV_ENOMEM && parser.entry_size >= kFieldBufferLimit) {
        // The field is longer than any column: what the parser holds of it is dropped, and the rest of
        // the row goes through unkept, so that its end is found with the quoting read right.
        field_is_too_long();
        parser.entry_pos = 0;
        continue;
      }
      if (csv_error(&parser) == CSV_ENOMEM) throw std::bad_alloc();
      problem(line, [&]() -> std::string {
        return csv_error(&parser) == CSV_EPARSE ? "malformed quoting" : "cannot be parsed";
      });
      // Start afresh on the next line, so that later rows are checked too.
      csv_free(&parser);
      start_parser();
      if (!header_done) stopped = true;
      end_row_state();
      skip_line = !is_line_end(bytes[length - 1]);
      return;
    }
  }

  void feed(const char* bytes, std::size_t length) {
    std::size_t i = 0;
    // The next LF at or after i, found once for all the lines a bare CR ends before it.
    const char* next_lf = nullptr;
    while (i < length && !stopped) {
      if (skip_line) {
        while (i < length && !is_line_end(bytes[i])) ++i;
        if (i == length) break;
        skip_line = false;
        after_cr = false;
      }
      if (!in_row) {
        // Between rows a line end ends an empty line, which is skipped.
        while (i < length && is_line_end(bytes[i])) count_line_end(bytes[i++]);
        if (i == length) break;
        in_row = true;
        row_line = line;
      }
      if (next_lf == nullptr || next_lf < bytes + i) {
        next_lf = static_cast<const char*>(std::memchr(bytes + i, '\n', length - i));
        if (next_lf == nullptr) next_lf = bytes + length;
      }
      const char* end =
          static_cast<const char*>(std::memchr(bytes + i, '\r', static_cast<std::size_t>(next_lf - (bytes + i))));
      if (end == nullptr && next_lf < bytes + length) end = next_lf;
      const std::size_t stop = end == nullptr ? length : static_cast<std::size_t>(end - bytes) + 1;
      if (stop - i > 1 || end == nullptr) after_cr = false;
      parse(bytes + i, stop - i);
      if (end != nullptr) count_line_end(*end);
      i = stop;
    }
  }

  void feed_start(const char* bytes, std::size_t length) {
    if (bom_checked) return feed(bytes, length);
    // The mark may come split over reads.
    while (length > 0 && bom_pending.size() < kByteOrderMarkLength) {
      bom_pending.push_back(*bytes++);
      --length;
    }
    if (bom_pending.size() < kByteOrderMarkLength) return;
    bom_checked = true;
    if (bom_pending != kByteOrderMark) feed(bom_pending.data(), bom_pending.size());
    feed(bytes, length);
  }

  void finish() {
    if (!bom_checked && !stopped) {
      // Too short to be the mark: text.
      bom_checked = true;
      feed(bom_pending.data(), bom_pending.size());
    }
    if (!stopped) {
      if (csv_fini(&parser, field_callback, row_callback, this) != 0) {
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
