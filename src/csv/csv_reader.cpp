// Reading an import's CSV as it comes: libcsv parses each chunk as it is
// read, told of every line end outside quotes (CSV_REPALL_NL); lines inside
// quoted fields are counted from the fields' bytes. Between rows, a whole
// line without a quote is split here instead, several times faster, into the
// same callbacks. Only the rows that pass the checks needing no directory are
// kept, so that memory stays bounded whatever the input holds.
#include <csv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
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

// libcsv's state between rows (ROW_NOT_BEGUN, which its
// header leaves to csv.c).
constexpr int kRowNotBegun = 0;
// The most the parser is handed at once; see Reader::feed.
constexpr std::size_t kPieceSize = 4096;
// A field this long at most is copied by copy_short.
constexpr std::size_t kShortField = 16;
// The header line is held until it shows its separator, at most this far (the
// column names take 70 bytes).
constexpr std::size_t kHeaderScanLimit = 4096;

bool is_separator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

// Copies `length` bytes, at most kShortField, in a few moves that overlap where
// they must: for the tiny fields of a flood of rows, a call of memcpy would
// cost more than all else done for them.
void copy_short(char* to, const char* from, std::size_t length) {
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
// What a byte is to the parser outside quotes, for Reader::split_plain_lines.
enum : std::uint8_t { kPlainByte, kSeparatorByte, kLineEndByte, kQuoteByte };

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

// What to tell of a header saved as the one cell `cell`: how to open the CSV
// by the separator the file itself used, the first one in that cell.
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

bool parse_entry_number(const char* text, std::size_t length, unsigned& entry) {
  if (length - 1 >= 3) return false;  // none, or more than 3 digits
  entry = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    if (digit > 9) return false;
    entry = entry * 10 + digit;
  }
  return entry - 1 < kEntryCount;
}

// Whether `length` bytes hold a CR or an LF; short fields, the most common,
// are looked at byte by byte.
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
  // The line ends among `length` bytes of a quoted field;
  // a quote came before them.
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

  // The first bytes, held until the header line shows which
  // separator the text uses.
  bool start_read = false;
  bool mark_checked = false;
  std::string start;
  std::size_t start_scanned = 0;
  bool start_quoted = false;   // the scan is inside quotes
  bool start_content = false;  // the header line has begun
  char separator = ',';

  // While the fields that come are those of a row still without a problem,
  // after a sound header, and nothing has stopped the reading. Nearly every
  // field and line end then takes a short path, so that a flood of tiny rows
  // costs little more than parsing them; the rest go the long way round.
  bool checking = false;
  bool in_header = true;  // the same for the header's fields, until it ends or the reading stops
  // Whether a field that ends in the piece being parsed may be quoted: only a
  // quoted field holds line ends.
  bool quotes_here = true;
  // What each byte is to the parser outside quotes, for split_plain_lines, and
  // the separator it was made for.
  std::uint8_t byte_kinds[256] = {};
  int kinds_separator = -1;
  bool in_row = false;       // a row has begun and not ended
  std::size_t row_line = 0;  // where it began
  std::size_t field_count = 0;
  // The row's fields as they come, in place, so that a bad row costs no
  // allocation; past the header's count they are only counted.
  char field_bytes[kColumnCount][kLongestField] = {};
  std::size_t field_lengths[kColumnCount] = {};
  bool row_bad = false;  // it has had its problem: nothing more of it is checked or kept
  bool field_too_long = false;
  std::size_t bad_row_bytes = 0;  // dropped of a bad row, looking for its end
  bool skip_line = false;         // after malformed quoting: nothing counts up to the next line end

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
  bool one_cell_header = false;              // a cell of the header holds the column names
  std::size_t first_line[kEntryCount] = {};  // where each entry was named, 0 if not yet
  bool stopped = false;
  bool list_full = false;  // kProblemLimit problems are listed
  // Where the last problem was: problems come in line order, so that a line
  // with several is counted once.
  std::size_t last_problem_line = 0;
  std::size_t unlisted_lines = 0;

  // Records a problem on line `at`; `message()` gives its text, made
  // only while problems are still listed, so that a flood of bad rows
  // costs no more than good ones.
  template <typename Message>
  void problem(std::size_t at, Message&& message) {
    if (!counted_unlisted(at)) list_problem(at, message);
  }
  // Past the listed problems only the lines with problems are counted: true
  // when `at` was, false while problems are still listed.
  bool counted_unlisted(std::size_t at) {
    if (!list_full) return false;
    if (at != last_problem_line) {
      ++unlisted_lines;
      last_problem_line = at;
    }
    return true;
  }
  // Out of the way of the checks of every row, which a flood
  // of bad rows runs through.
  template <typename Message>
  [[gnu::noinline, gnu::cold]] void list_problem(std::size_t at, const Message& message) {
    out->problems.push_back({at, message(), 1});
    last_problem_line = at;
    list_full = out->problems.size() == kProblemLimit;
  }
  bool listing() const { return !list_full; }

  void stop() {
    stopped = true;
    checking = false;
    in_header = false;
  }

  void start_parser() {
    csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    csv_set_space_func(&parser, no_space);
    csv_set_realloc_func(&parser, bounded_realloc);
  }

  void learn_byte_kinds() {
    kinds_separator = csv_get_delim(&parser);
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const auto c = static_cast<unsigned char>(byte);
      byte_kinds[byte] = c == kinds_separator                ? kSeparatorByte
                         : is_line_end(static_cast<char>(c)) ? kLineEndByte
                         : c == csv_get_quote(&parser)       ? kQuoteByte
                                                             : kPlainByte;
    }
  }

  void end_row_state() {
    in_row = false;
    field_count = 0;
    row_bad = false;
    field_too_long = false;
    bad_row_bytes = 0;
    checking = header_done && !stopped;
  }

  void begin_row() {
    if (in_row) return;
    in_row = true;
    row_line = lines.line;
  }

  // A field of the header: a column's name. A header of a million
  // empty names is one unknown name a million times: the name met
  // last is only counted again.
  void header_field(const char* bytes, std::size_t length) {
    if (quotes_here || length != repeated_length) return header_name(bytes, length);
    for (std::size_t i = 0; i < length; ++i) {
      if (bytes[i] != repeated_name[i]) return header_name(bytes, length);
    }
    // The name was met before in this row and held no line
    // end, so only these change.
    lines.other_byte();
    ++field_count;
    ++*repeated_count;
  }

  [[gnu::noinline]] void header_name(const char* bytes, std::size_t length) {
    begin_row();
    if (quotes_here && holds_line_end(bytes, length)) count_line_ends(bytes, length);
    lines.other_byte();
    field_after_cr = false;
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

  [[gnu::noinline]] void unknown_column(std::string_view name) {
    header_good = false;
    for (std::size_t i = 0; i < unknown_names.size(); ++i) {
      if (unknown_names[i].first == name) {
        ++out->problems[unknown_names[i].second].count;
        return keep_at_hand(i);
      }
    }
    // Past the listed problems a broken header has nothing more to tell.
    if (!listing()) return;
    one_cell_header = holds_header(name);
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
  void keep_at_hand(std::size_t i) {
    const std::pair<std::string, std::size_t>& unknown = unknown_names[i];
    repeated_name = unknown.first.data();
    repeated_length = unknown.first.size();
    repeated_count = &out->problems[unknown.second].count;
  }

  [[gnu::noinline]] void column_named_twice(Column column) {
    header_good = false;
    std::size_t& listed = named_twice[static_cast<std::size_t>(column)];
    if (listed != 0) {
      ++out->problems[listed - 1].count;
      return;
    }
    if (!listing()) return;
    listed = out->problems.size() + 1;
    problem(row_line,
            [&]() -> std::string { return std::string("column ") + column_name(column) + " is named twice"; });
  }

  void field_is_too_long() {
    if (field_too_long) return;
    problem(row_line, [&]() -> std::string {
      return "a field longer than " + std::to_string(kLongestField) + " bytes, more than any column holds";
    });
    field_too_long = true;
    row_bad = true;
    checking = false;
    if (!header_done) stop();
  }

  // Counts the line ends in a field's bytes: only a quoted field holds them,
  // and its opening quote came after any CR before it.
  void count_line_ends(const char* bytes, std::size_t length) {
    lines.after_cr = field_after_cr;
    lines.in_field(bytes, length);
  }

  // A field of a row being checked.
  void row_field(const char* bytes, std::size_t length) {
    if (length > kShortField || quotes_here) return long_row_field(bytes, length);
    begin_row();
    if (field_count < column_count) {
      copy_short(field_bytes[field_count], bytes, length);
      field_lengths[field_count] = length;
    }
    lines.other_byte();
    ++field_count;
  }

  [[gnu::noinline]] void long_row_field(const char* bytes, std::size_t length) {
    begin_row();
    if (holds_line_end(bytes, length)) count_line_ends(bytes, length);
    lines.other_byte();
    field_after_cr = false;
    const std::size_t slot = field_count++;
    if (length > kLongestField) return field_is_too_long();
    if (slot >= column_count) return;
    std::memcpy(field_bytes[slot], bytes, length);
    field_lengths[slot] = length;
  }

  // A field of a row that has had its problem, or one
  // after the reading stopped.
  [[gnu::noinline]] void other_field(const char* bytes, std::size_t length) {
    if (stopped) return;
    begin_row();
    if (quotes_here && holds_line_end(bytes, length)) count_line_ends(bytes, length);
    lines.other_byte();
    field_after_cr = false;
    ++field_count;
  }

  void end_header() {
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

  // A line end outside quotes (`end` is CR or LF), or the end of the text (-1),
  // in a row being checked: the row, if one began, ends there.
  void checked_line_end(int end) {
    // The end of the text counts as a line end too: no
    // line is counted after it.
    lines.line_end(static_cast<char>(end));
    if (!in_row) return;
    in_row = false;
    const std::size_t fields = field_count;
    field_count = 0;
    check_row(fields);
  }

  // Any other line end: the header's, that of a row that has had its problem,
  // or one after the reading stopped.
  [[gnu::noinline]] void other_line_end(int end) {
    if (stopped) return;
    if (in_row) {
      if (!header_done) {
        end_header();
      } else if (!row_bad) {
        check_row(field_count);
      }
      end_row_state();
    }
    if (end >= 0) lines.line_end(static_cast<char>(end));
  }

  std::string_view field(std::size_t i) const { return std::string_view(field_bytes[i], field_lengths[i]); }

  // Checks the row of `fields` fields that has just ended, and keeps it if it
  // passes. Its problems are told out of line, each from a function of its own.
  void check_row(std::size_t fields) {
    if (fields != column_count) {
      if (!counted_unlisted(row_line)) list_field_count(fields);
      return;
    }
    unsigned entry = 0;
    if (!parse_entry_number(entry_bytes, *entry_length, entry)) {
      if (!counted_unlisted(row_line)) list_bad_entry_number();
      return;
    }
    if (first_line[entry - 1] != 0) {
      if (!counted_unlisted(row_line)) list_named_again(entry);
      return;
    }
    keep_row(entry);
  }

  [[gnu::noinline]] void list_field_count(std::size_t fields) {
    list_problem(row_line, [&]() -> std::string {
      return "the row has " + count_of(fields, "field", "fields") + ", the header " + std::to_string(column_count);
    });
  }

  [[gnu::noinline]] void list_bad_entry_number() {
    list_problem(row_line, [&]() -> std::string {
      return column_problem(Column::entry, std::string(field(entry_index)),
                            "not an entry number from 1 to " + std::to_string(kEntryCount));
    });
  }

  [[gnu::noinline]] void list_named_again(unsigned entry) {
    list_problem(row_line, [&]() -> std::string {
      return "entry " + std::to_string(entry) + " is named again, first on line " +
             std::to_string(first_line[entry - 1]);
    });
  }

  [[gnu::noinline]] void keep_row(unsigned entry) {
    first_line[entry - 1] = row_line;
    EntryRow kept{row_line, entry, {}};
    for (std::size_t i = 0; i < column_count; ++i) kept.fields.emplace_back(field(i));
    out->table.rows.push_back(std::move(kept));
  }

  void on_field(const char* bytes, std::size_t length) {
    if (checking) {
      row_field(bytes, length);
    } else if (in_header) {
      header_field(bytes, length);
    } else {
      other_field(bytes, length);
    }
  }
  void on_line_end(int end) {
    if (checking) {
      checked_line_end(end);
    } else {
      other_line_end(end);
    }
  }
  static void field_callback(void* bytes, std::size_t length, void* data) {
    static_cast<Reader*>(data)->on_field(static_cast<const char*>(bytes), length);
  }
  static void row_callback(int end, void* data) { static_cast<Reader*>(data)->on_line_end(end); }

  // Counts the line ends of the first `count` bytes libcsv holds
  // of the field in progress.
  void count_held(std::size_t count) {
    lines.after_cr = field_after_cr;
    lines.in_field(reinterpret_cast<const char*>(parser.entry_buf), count);
    field_after_cr = lines.after_cr;
  }

  // Drops what libcsv holds of a field too long to keep, but for its last
  // byte: that may be the closing quote it holds for a while, which it takes
  // back when the field ends.
  void drop_held_part() {
    if (parser.entry_pos < 2) return;
    const std::size_t dropped = parser.entry_pos - 1;
    count_held(dropped);
    parser.entry_buf[0] = parser.entry_buf[dropped];
    parser.entry_pos = 1;
    bad_row_bytes += dropped;
  }

  // Between rows, splits the whole lines without a quote at the start of
  // `bytes` as libcsv would, and hands their fields and line ends to the same
  // callbacks: such lines are nearly all of a large input, and libcsv, which
  // looks at each byte several times, costs several times more for them.
  // Returns the bytes taken: up to a line that holds a quote, or one that does
  // not end within `length`.
  std::size_t split_plain_lines(const char* bytes, std::size_t length) {
    quotes_here = false;
    if (csv_get_delim(&parser) != kinds_separator) learn_byte_kinds();
    const char split_at = static_cast<char>(kinds_separator);
    std::size_t done = 0;
    while (done < length && !stopped) {
      // A run of empty lines, counted far faster than by a call for each.
      while (done < length && byte_kinds[static_cast<unsigned char>(bytes[done])] == kLineEndByte) {
        lines.line_end(bytes[done++]);
      }
      std::size_t end = done;
      std::uint8_t kinds = 0;  // kSeparatorByte if the line holds one
      std::uint8_t kind = kPlainByte;
      while (end < length && (kind = byte_kinds[static_cast<unsigned char>(bytes[end])]) < kLineEndByte) {
        kinds |= kind;
        ++end;
      }
      if (end == length || kind == kQuoteByte) break;
      const char* field = bytes + done;
      const char* const line_end = bytes + end;
      if (kinds != 0) {
        while (const void* found = std::memchr(field, split_at, static_cast<std::size_t>(line_end - field))) {
          const char* const next = static_cast<const char*>(found);
          on_field(field, static_cast<std::size_t>(next - field));
          field = next + 1;
        }
      }
      on_field(field, static_cast<std::size_t>(line_end - field));
      on_line_end(static_cast<unsigned char>(*line_end));
      done = end + 1;
    }
    return done;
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
      if (parser.pstate == kRowNotBegun) {
        done += split_plain_lines(bytes + done, length - done);
        if (done == length || stopped) return;
      }
      // The parser takes the text up to the next line end, where the lines
      // without a quote may be split here again.
      std::size_t piece = std::min(length - done, kPieceSize);
      for (const char end : {'\n', '\r'}) {
        if (const void* at = std::memchr(bytes + done, end, piece)) {
          piece = static_cast<std::size_t>(static_cast<const char*>(at) - (bytes + done)) + 1;
        }
      }
      // Only a quote opens a quoted field; one may be
      // open from the piece before.
      quotes_here = parser.quoted != 0 || std::memchr(bytes + done, '"', piece) != nullptr;
      const std::size_t parsed = csv_parse(&parser, bytes + done, piece, field_callback, row_callback, this);
      done += parsed;
      if (parsed == piece || stopped) continue;
      begin_row();
      if (csv_error(&parser) == CSV_ENOMEM && parser.entry_size >= kFieldBufferLimit) {
        // The field is longer than any column: what the parser holds of it is
        // dropped, and the rest of the row goes through unkept, so that its end
        // is found with the quoting read right.
        field_is_too_long();
        drop_held_part();
        if (bad_row_bytes > kBadRowLimit) {
          problem(lines.line, [&]() -> std::string {
            return "no end of the row within " + std::to_string(kBadRowLimit >> 20) +
                   " MiB; the rest of the text is not read";
          });
          stop();
        }
        continue;
      }
      if (csv_error(&parser) == CSV_ENOMEM) throw std::bad_alloc();
      // Malformed quoting: the line it is on, after the line ends of
      // the quoted field before it.
      count_held(parser.entry_pos);
      problem(lines.line, [&]() -> std::string {
        return csv_error(&parser) == CSV_EPARSE ? "malformed quoting" : "cannot be parsed";
      });
      // Start afresh on the next line, so that later rows are checked too.
      csv_free(&parser);
      start_parser();
      if (!header_done) stop();
      end_row_state();
      field_after_cr = false;
      skip_line = true;
    }
  }

  // Whether the bytes held so far tell the separator: the first of kSeparators
  // outside quotes on the header line, or the end of that line without one,
  // which leaves the comma. A byte-order mark is dropped, and the empty lines
  // before the header go to the parser at once, so that however many there
  // are, only the header line is held.
  bool start_tells_separator() {
    if (!mark_checked) {
      // The mark may come split over reads.
      const std::size_t held = std::min(start.size(), kByteOrderMarkLength);
      if (start.compare(0, held, kByteOrderMark, held) == 0) {
        if (held < kByteOrderMarkLength) return false;
        start.erase(0, kByteOrderMarkLength);
      }
      mark_checked = true;
    }
    if (!start_content) {
      std::size_t ends = 0;
      while (ends < start.size() && is_line_end(start[ends])) ++ends;
      feed(start.data(), ends);
      start.erase(0, ends);
    }
    for (; start_scanned < start.size(); ++start_scanned) {
      const char c = start[start_scanned];
      if (c == '"') {
        start_quoted = !start_quoted;
      } else if (start_quoted) {
        continue;
      } else if (is_line_end(c)) {
        return true;
      } else if (is_separator(c)) {
        separator = c;
        return true;
      }
      start_content = true;
    }
    return start.size() >= kHeaderScanLimit;
  }

  // Sets the parser to the separator and hands it the held bytes.
  void read_start() {
    start_read = true;
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    feed(start.data(), start.size());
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
      quotes_here = true;
      if (csv_fini(&parser, field_callback, row_callback, this) != 0) {
        // An open quote in the row's first field gave no field yet: the row
        // begins here, not where the last one did.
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
  reading.problems.reserve(kProblemLimit);
  Reader reader;
  reader.out = &reading;
  reader.start_parser();
  // Left unset: zeroing 64 KiB would cost more than a
  // small import's whole parse.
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
    reading.unlisted_lines = reader.unlisted_lines;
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
      if (problem.count > 1) report.listed.back().message += " (" + std::to_string(problem.count) + " times)";
    } else if (problem.line != report.listed.back().line && problem.line != last_counted) {
      ++report.more_lines;
      last_counted = problem.line;
    }
  }
  return report;
}

}  // namespace tambrix::csv
