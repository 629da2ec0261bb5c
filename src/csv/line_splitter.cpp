// Whole lines of an import's CSV split here as libcsv splits them, several
// times faster: a line without a quote, and one whose quoted fields each
// close on it with sound quoting. Any other line is left to libcsv.
#include "csv/line_splitter.h"

#include <algorithm>
#include <cstring>

namespace tambrix::csv {

namespace {

// The most fields of a line with a quote that split_quoted_line splits; a
// line of more goes to libcsv.
constexpr std::size_t kQuotedLineFields = 64;

}  // namespace

// Whether `length` bytes hold a CR or an LF; short runs, the most common, are
// looked at byte by byte.
bool holds_line_end(const char* bytes, std::size_t length) {
  if (length < 16) {
    for (std::size_t i = 0; i < length; ++i) {
      if (is_line_end(bytes[i])) return true;
    }
    return false;
  }
  return std::memchr(bytes, '\n', length) != nullptr || std::memchr(bytes, '\r', length) != nullptr;
}

void LineSplitter::learn(unsigned char separator_byte, unsigned char quote_byte) {
  separator = separator_byte;
  quote = static_cast<char>(quote_byte);
  for (std::size_t byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<char>(byte);
    byte_kinds[byte] = c == static_cast<char>(separator) ? kSeparatorByte
                       : is_line_end(c)                  ? kLineEndByte
                       : c == quote                      ? kQuoteByte
                                                         : kPlainByte;
  }
}

// The line end at `end` closes a line split here.
void LineSplitter::split_line_end(char end) {
  checks.on_line_end();
  lines.line_end(end);
}

// Between rows, splits the whole lines at the start of `bytes` as libcsv
// would, and hands their fields and line ends to the checks: such lines are
// nearly all of a large input, and libcsv, which looks at each byte several
// times, costs several times more for them. Returns the bytes taken: up to a
// line it leaves to libcsv, or one that does not end within `length`.
std::size_t LineSplitter::split_lines(const char* bytes, std::size_t length) {
  const char split_at = static_cast<char>(separator);
  std::size_t done = 0;
  while (done < length && !checks.stopped) {
    // A run of empty lines, counted far faster than by a call for each.
    while (done < length && kind_of(bytes[done]) == kLineEndByte) lines.line_end(bytes[done++]);
    std::size_t end = done;
    std::uint8_t kinds = 0;  // kSeparatorByte if the line holds one
    std::uint8_t kind = kPlainByte;
    while (end < length && (kind = kind_of(bytes[end])) < kLineEndByte) {
      kinds |= kind;
      ++end;
    }
    if (end == length) break;
    if (kind == kQuoteByte) {
      const std::size_t taken = split_quoted_line(bytes + done, length - done);
      if (taken == 0) break;
      done += taken;
      continue;
    }
    lines.other_byte();
    const char* field = bytes + done;
    const char* const line_end = bytes + end;
    if (kinds != 0) {
      while (const void* found = std::memchr(field, split_at, static_cast<std::size_t>(line_end - field))) {
        const char* const next = static_cast<const char*>(found);
        checks.on_field(field, static_cast<std::size_t>(next - field));
        field = next + 1;
      }
    }
    checks.on_field(field, static_cast<std::size_t>(line_end - field));
    split_line_end(*line_end);
    done = end + 1;
  }
  return done;
}

// The quoted field that opens at `bytes[at]` (past its quote): sets `field`
// and returns where it closes, past its closing quote; 0 when it does not
// close on the line within `length`.
std::size_t LineSplitter::quoted_field(const char* bytes, std::size_t length, std::size_t at, LineField& field) const {
  const std::size_t open = at;
  bool doubled = false;
  for (;;) {
    at = next_quote(bytes, length, at);
    if (at == length) return 0;
    const std::size_t close = at++;
    if (at < length && bytes[at] == quote) {
      doubled = true;
      ++at;
      continue;
    }
    field = {bytes + open, close - open, doubled};
    return at;
  }
}

// Where the next quote from `at` is, or `length` if a line end comes first
// or none does. Most quoted runs are short: the first bytes are looked at
// one by one, the rest searched.
std::size_t LineSplitter::next_quote(const char* bytes, std::size_t length, std::size_t at) const {
  const std::size_t near = std::min(length, at + kShortField);
  std::uint8_t kind = kPlainByte;
  while (at < near && (kind = kind_of(bytes[at])) < kLineEndByte) ++at;
  if (at < near) return kind == kQuoteByte ? at : length;
  if (at == length) return length;
  const void* found = std::memchr(bytes + at, quote, length - at);
  if (found == nullptr) return length;
  const auto close = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
  return holds_line_end(bytes + at, close - at) ? length : close;
}

// Splits the line at the start of `bytes`, which holds a quote, if each of
// its quoted fields closes on it and the quoting is sound, and returns the
// bytes it took, line end and all; else 0, and libcsv reads the line.
std::size_t LineSplitter::split_quoted_line(const char* bytes, std::size_t length) {
  LineField fields[kQuotedLineFields];
  std::size_t count = 0;
  std::size_t at = 0;
  std::uint8_t kind = kPlainByte;
  for (;;) {
    if (count == kQuotedLineFields) return 0;
    LineField& field = fields[count++];
    if (at < length && bytes[at] == quote) {
      at = quoted_field(bytes, length, at + 1, field);
      if (at == 0 || at == length) return 0;
      kind = kind_of(bytes[at]);
      if (kind == kPlainByte) return 0;
    } else {
      const std::size_t begin = at;
      while (at < length && (kind = kind_of(bytes[at])) == kPlainByte) ++at;
      if (at == length || kind == kQuoteByte) return 0;
      field = {bytes + begin, at - begin, false};
    }
    if (kind == kLineEndByte) break;
    ++at;  // past the separator
  }
  lines.other_byte();
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].doubled) {
      checks.on_field(unquoted, undouble(fields[i]));
    } else {
      checks.on_field(fields[i].bytes, fields[i].length);
    }
  }
  split_line_end(bytes[at]);
  return at + 1;
}

// Copies `field` into `unquoted`, each doubled quote made one; returns
// its length, or kLongestField + 1 for a longer one.
std::size_t LineSplitter::undouble(const LineField& field) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < field.length; ++i) {
    if (length == sizeof unquoted) return length;
    unquoted[length++] = field.bytes[i];
    if (field.bytes[i] == quote) ++i;
  }
  return length;
}

}  // namespace tambrix::csv
