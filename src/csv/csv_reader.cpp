// Reading an import's CSV as it comes, split into fields and line ends for the
// checks of row_checks.h. Between rows, a whole line whose quoted fields each
// close on it goes to the splitter of line_splitter.h, several times faster
// than libcsv and into the same fields. What is left goes to libcsv a line at a
// time, through csv.h alone: a quoted field over several lines, a line the text
// read so far does not end, malformed quoting (which libcsv finds and this
// tells). Every line end, in quotes or out, ends the piece libcsv is given, so
// that lines are counted here by the piece. A field too long for any column is
// not held: libcsv refuses to grow its buffer for it, and the rest of that row
// is read here, only to find where it ends.
#include <csv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "csv/line_splitter.h"

namespace tambrix::csv {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = sizeof kByteOrderMark - 1;

// What is said of a text saved as UTF-16, which shows as a byte-order mark
// FF FE or FE FF, or as a NUL beside each ASCII character.
constexpr char kUtf16Text[] =
    "the text is UTF-16 (\"Unicode\"), not UTF-8: save the CSV again with the character set \"Unicode (UTF-8)\"";

// libcsv's field buffer, grown through bounded_realloc in blocks of the
// whole of it: room for the longest field and two bytes more, whatever the
// parser keeps beside a field's bytes. Any growth past it is refused, which
// stops the parse with CSV_ENOMEM and sets `field_refused` to tell that from
// a real lack of memory. A field a byte or two longer than any column may
// still come through whole, so its length is checked there too.
constexpr std::size_t kFieldBufferLimit = kLongestField + 2;
thread_local bool field_refused = false;
void* bounded_realloc(void* block, std::size_t size) {
  if (size <= kFieldBufferLimit) return std::realloc(block, size);
  field_refused = true;
  return nullptr;
}

// Blanks are part of a field: "Bob " and " 300" are what they say.
int no_space(unsigned char) { return 0; }

// The most libcsv is handed at once.
constexpr std::size_t kPieceSize = 4096;
// The header line is held until it shows its separator, at most this far (the
// column names take 70 bytes).
constexpr std::size_t kHeaderScanLimit = 4096;

bool is_separator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

// Whether the text begins as UTF-16 does: its byte-order mark, or an ASCII
// character beside a NUL. `start` holds two bytes at least.
bool looks_utf16(const std::string& start) {
  if ((start[0] == '\xFF' && start[1] == '\xFE') || (start[0] == '\xFE' && start[1] == '\xFF')) return true;
  return (start[0] == '\0') != (start[1] == '\0');
}

// Whether `length` bytes hold an odd number of `quote`.
bool odd_quotes(const char* bytes, std::size_t length, char quote) {
  bool odd = false;
  for (const char* end = bytes + length;
       const void* at = std::memchr(bytes, quote, static_cast<std::size_t>(end - bytes));) {
    odd = !odd;
    bytes = static_cast<const char*>(at) + 1;
  }
  return odd;
}

// Where the reading of a row after its field too long is.
enum class LongRow : std::uint8_t { field_start, in_field, in_quotes, after_quote };

struct Reader {
  csv_parser parser{};
  LineSplitter splitter;
  RowChecks& checks = splitter.checks;
  LineCounter& lines = splitter.lines;

  // The first bytes, held until the header line shows which
  // separator the text uses.
  bool start_read = false;
  bool mark_checked = false;
  std::string start;
  std::size_t start_scanned = 0;
  bool start_quoted = false;   // the scan is inside quotes
  bool start_content = false;  // the header line has begun
  bool text_ended = false;     // nothing more comes to be held
  char separator = ',';

  // libcsv's end-of-row callback came last, or no row was begun: the next
  // line is split here.
  bool between_rows = true;
  // Of the row libcsv is reading: whether it has held an odd number of
  // quotes so far, and the last byte it was given.
  bool quotes_odd = false;
  char last_byte = '\0';
  bool skip_line = false;  // after malformed quoting: nothing counts up to the next line end
  // The rest of a row after a field too long is read here, so far at most.
  bool in_long_row = false;
  LongRow long_row = LongRow::field_start;
  std::size_t long_row_bytes = 0;

  void start_parser() {
    csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    csv_set_space_func(&parser, no_space);
    csv_set_realloc_func(&parser, bounded_realloc);
    csv_set_blk_size(&parser, kFieldBufferLimit);
    splitter.learn(csv_get_delim(&parser), csv_get_quote(&parser));
  }
  // Starts afresh: between rows, nothing held.
  void restart_parser() {
    csv_free(&parser);
    start_parser();
    between_rows = true;
  }

  static void field_callback(void* bytes, std::size_t length, void* data) {
    static_cast<Reader*>(data)->checks.on_field(static_cast<const char*>(bytes), length);
  }
  static void row_callback(int, void* data) {
    Reader& reader = *static_cast<Reader*>(data);
    reader.between_rows = true;
    reader.checks.on_line_end();
  }

  // Hands libcsv the bytes up to the next line end, at most kPieceSize of
  // them; returns the bytes it took.
  std::size_t parse_piece(const char* bytes, std::size_t length) {
    std::size_t piece = std::min(length, kPieceSize);
    for (const char end : {'\n', '\r'}) {
      if (const void* at = std::memchr(bytes, end, piece)) {
        piece = static_cast<std::size_t>(static_cast<const char*>(at) - bytes) + 1;
      }
    }
    if (between_rows) quotes_odd = false;
    between_rows = false;
    field_refused = false;
    const std::size_t parsed = csv_parse(&parser, bytes, piece, field_callback, row_callback, this);
    if (parsed == piece) {
      // The row began here, or before, and goes on.
      if (!between_rows) {
        checks.begin_row();
        quotes_odd ^= odd_quotes(bytes, piece, splitter.quote);
      }
      last_byte = bytes[piece - 1];
      if (piece > 1 || !is_line_end(last_byte)) lines.other_byte();
      if (is_line_end(last_byte)) lines.line_end(last_byte);
      return piece;
    }
    if (checks.stopped) return parsed;
    checks.begin_row();
    if (parsed > 0) lines.other_byte();
    const int error = csv_error(&parser);
    if (error == CSV_ENOMEM && field_refused) {
      const bool in_quotes = quotes_odd ^ odd_quotes(bytes, parsed, splitter.quote);
      const char before = parsed > 0 ? bytes[parsed - 1] : last_byte;
      too_long_field(in_quotes                  ? LongRow::in_quotes
                     : before == splitter.quote ? LongRow::after_quote
                                                : LongRow::in_field);
      return parsed;
    }
    if (error == CSV_ENOMEM) throw std::bad_alloc();
    // Malformed quoting: the line it is on, where the piece began.
    malformed_quoting(error == CSV_EPARSE ? "malformed quoting" : "cannot be parsed");
    return parsed;
  }

  // Starts afresh on the next line, so that later rows are checked too.
  void malformed_quoting(const char* what) {
    checks.problem(lines.line, [&]() -> std::string { return what; });
    restart_parser();
    if (!checks.header_done) checks.stop();
    checks.end_row_state();
    skip_line = true;
  }

  // A field libcsv would not hold, in the state `state`: its row goes by
  // unkept, read here so that its end is found with the quoting read right.
  void too_long_field(LongRow state) {
    checks.field_is_too_long();
    restart_parser();
    between_rows = false;
    in_long_row = true;
    long_row = state;
    long_row_bytes = 0;
  }

  // Counts the lines of a quoted run of bytes.
  void count_quoted_lines(const char* bytes, std::size_t length) {
    if (length == 0) return;
    if (!holds_line_end(bytes, length)) return lines.other_byte();
    for (std::size_t i = 0; i < length; ++i) {
      if (is_line_end(bytes[i])) {
        lines.line_end(bytes[i]);
      } else {
        lines.other_byte();
      }
    }
  }

  // Reads on in a row after its field too long, up to the line end that ends
  // it (left for split_lines) or a quote out of place; returns the bytes taken.
  std::size_t read_long_row(const char* bytes, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
      if (long_row == LongRow::in_quotes) {
        const void* found = std::memchr(bytes + at, splitter.quote, length - at);
        const std::size_t end =
            found == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        count_quoted_lines(bytes + at, end - at);
        at = end;
        if (found == nullptr) break;
        lines.other_byte();
        ++at;
        long_row = LongRow::after_quote;
        continue;
      }
      if (long_row == LongRow::field_start && bytes[at] == splitter.quote) {
        lines.other_byte();
        ++at;
        long_row = LongRow::in_quotes;
        continue;
      }
      const std::size_t begin = at;
      if (long_row != LongRow::after_quote) {
        while (at < length && splitter.kind_of(bytes[at]) == kPlainByte) ++at;
        long_row = LongRow::in_field;
      }
      if (at != begin) lines.other_byte();
      if (at == length) break;
      const std::uint8_t kind = splitter.kind_of(bytes[at]);
      if (kind == kLineEndByte) return end_long_row(at);
      if (kind == kQuoteByte && long_row == LongRow::after_quote) {
        long_row = LongRow::in_quotes;
      } else if (kind == kSeparatorByte) {
        long_row = LongRow::field_start;
      } else {
        in_long_row = false;
        malformed_quoting("malformed quoting");
        return at;
      }
      lines.other_byte();
      ++at;
    }
    long_row_bytes += at;
    if (long_row_bytes > kBadRowLimit) {
      checks.problem(lines.line, [&]() -> std::string {
        return "no end of the row within " + std::to_string(kBadRowLimit >> 20) +
               " MiB; the rest of the text is not read";
      });
      checks.stop();
    }
    return at;
  }

  std::size_t end_long_row(std::size_t at) {
    in_long_row = false;
    between_rows = true;
    checks.other_line_end();
    return at;
  }

  void feed(const char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length && !checks.stopped) {
      if (in_long_row) {
        done += read_long_row(bytes + done, length - done);
        continue;
      }
      if (skip_line) {
        while (done < length && !is_line_end(bytes[done])) ++done;
        if (done == length) return;
        skip_line = false;
        lines.other_byte();
      }
      if (between_rows) {
        done += splitter.split_lines(bytes + done, length - done);
        if (done == length || checks.stopped) return;
      }
      done += parse_piece(bytes + done, length - done);
    }
  }

  // Whether the bytes held so far tell the separator: the first of kSeparators
  // outside quotes on the header line, or the end of that line without one,
  // which leaves the comma. A byte-order mark is dropped, and the empty lines
  // before the header go to the parser at once, so that however many there
  // are, only the header line is held. A text in UTF-16 is read no further.
  bool start_tells_separator() {
    if (!mark_checked) {
      // The marks may come split over reads.
      if (start.size() < 2 && !text_ended) return false;
      if (start.size() >= 2 && looks_utf16(start)) {
        checks.problem(1, [&]() -> std::string { return kUtf16Text; });
        checks.stop();
        return true;
      }
      const std::size_t held = std::min(start.size(), kByteOrderMarkLength);
      if (start.compare(0, held, kByteOrderMark, held) == 0) {
        if (held < kByteOrderMarkLength && !text_ended) return false;
        if (held == kByteOrderMarkLength) start.erase(0, kByteOrderMarkLength);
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
    splitter.learn(csv_get_delim(&parser), csv_get_quote(&parser));
    feed(start.data(), start.size());
    std::string().swap(start);
  }

  void feed_start(const char* bytes, std::size_t length) {
    if (start_read) return feed(bytes, length);
    start.append(bytes, length);
    if (start_tells_separator()) read_start();
  }

  // The end of the text ends the row it is in.
  void finish() {
    if (!start_read && !checks.stopped) {
      // What the bytes held tell, now that no more come.
      text_ended = true;
      start_tells_separator();
      read_start();
    }
    if (!checks.stopped) {
      const bool open_quote =
          in_long_row ? long_row == LongRow::in_quotes
                      : csv_fini(&parser, field_callback, row_callback, this) != 0 || csv_error(&parser) == CSV_EPARSE;
      if (open_quote) {
        // An open quote in the row's first field gave no field yet: the row
        // begins here, not where the last one did.
        checks.begin_row();
        checks.problem(checks.row_line, [&]() -> std::string { return "a quoted field is not closed"; });
      } else if (in_long_row) {
        checks.other_line_end();
      }
      if (!checks.header_done) checks.problem(1, [&]() -> std::string { return "no header row"; });
    }
    csv_free(&parser);
  }
};

}  // namespace

Reading read_csv(const std::function<long(char*, std::size_t)>& read) {
  Reading reading;
  reading.problems.reserve(kProblemLimit);
  Reader reader;
  reader.checks.out = &reading;
  reader.checks.lines = &reader.lines;
  reader.start_parser();
  // Left unset: zeroing 64 KiB would cost more than a
  // small import's whole parse.
  const std::unique_ptr<char[]> chunk(new char[kInputChunkSize]);
  try {
    while (!reader.checks.stopped) {
      const long got = read(chunk.get(), kInputChunkSize);
      if (got < 0) {
        reading.read_failed = true;
        break;
      }
      if (got == 0) break;
      reader.feed_start(chunk.get(), static_cast<std::size_t>(got));
    }
    if (!reading.read_failed) reader.finish();
    reading.unlisted_lines = reader.checks.tally.more_lines;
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

}  // namespace tambrix::csv
