// Splitting whole lines of an import's CSV between rows, as libcsv would
// split them, into the fields and line ends the checks are handed: such lines
// are nearly all of a large input, and libcsv looks at each byte several
// times. Internal to csv/: the reader's short path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csv/row_checks.h"

namespace tambrix::csv {

// Whether `length` bytes hold a CR or an LF; short runs, the most common, are
// looked at byte by byte.
bool holds_line_end(const char* bytes, std::size_t length);

// What a byte is to the parser outside quotes, for the lines split here.
enum : std::uint8_t { kPlainByte, kSeparatorByte, kLineEndByte, kQuoteByte };

// One field of a line split_quoted_line splits: its bytes, and whether they
// hold doubled quotes still to be undone.
struct LineField {
  const char* bytes;
  std::size_t length;
  bool doubled;
};

// The splitter holds the checks it hands the fields to and the count of
// lines, in place: the short path of a flood of tiny rows reaches them with
// no pointer between.
struct LineSplitter {
  RowChecks checks;
  LineCounter lines;
  // What each byte is to the parser outside quotes, and the separator and
  // quote it was made for.
  std::uint8_t byte_kinds[256] = {};
  int separator = -1;
  char quote = '"';
  // A quoted field's bytes with each doubled quote made one; past the longest
  // field only its length matters.
  char unquoted[kLongestField + 1] = {};

  // Learns the parser's separator and quote.
  void learn(unsigned char separator_byte, unsigned char quote_byte);
  std::uint8_t kind_of(char c) const { return byte_kinds[static_cast<unsigned char>(c)]; }

  // Splits the whole lines at the start of `bytes` and hands their fields and
  // line ends to the checks. Returns the bytes taken: up to a line it leaves
  // to libcsv, or one that does not end within `length`.
  std::size_t split_lines(const char* bytes, std::size_t length);

  void split_line_end(char end);
  std::size_t split_quoted_line(const char* bytes, std::size_t length);
  std::size_t quoted_field(const char* bytes, std::size_t length, std::size_t at, LineField& field) const;
  std::size_t next_quote(const char* bytes, std::size_t length, std::size_t at) const;
  std::size_t undouble(const LineField& field);
};

}  // namespace tambrix::csv
