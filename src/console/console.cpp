#include "console/console.h"

#include <bit>
#include <cstring>

#include "charset/charset.h"
#include "console/console_streams.h"
#include "console/key_filter.h"
#include "failure/failure.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

constexpr char kDeviceName[] = "USER";
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr char kBlank = ' ';
constexpr char kClearScreen[] = "\x1b[0m\x1b[2J";
constexpr char kHomeCursor[] = "\x1b[H";

struct ConsoleInput {
  FileError error;
  bool terminal = false;

  std::uint8_t line[kConsoleLineCapacity] = {};
  std::size_t length = 0;
  std::size_t position = 0;
  bool line_finished = true;
  bool line_ends_input = false;  // ended by Ctrl-Z or by the end of the stream
  bool end_of_input = false;

  Utf8Decoder decoder;
  EscapeFilter escape;
};

// The output has no error state: a write to the screen never fails the run
// (os_write_output goes on past a closed screen or pipe); the stream keeps
// the first failure for the run's end to tell.
struct ConsoleOutput {
  bool terminal = false;
};

ConsoleInput input;
ConsoleOutput output;

void put(const char* bytes, std::size_t count) { put_output(bytes, count); }

template <std::size_t N>
void put_literal(const char (&text)[N]) {
  put(text, N - 1);
}

// Marks the bytes of `word` (eight stored bytes, the first lowest) that are
// no printable ASCII, 20h to 7Eh, by their high bits: below 20h the byte
// less 20h has it, above 7Eh the byte itself or the byte plus 1. The lowest
// mark is exact: a borrow or carry that could mark a printable byte wrongly
// only reaches the bytes above one that is marked rightly.
std::uint64_t not_printable(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::uint64_t below_blank = word - kOnes * 0x20;
  const std::uint64_t above_tilde = (word + kOnes) | word;
  return (below_blank | above_tilde) & kHighBits;
}

// The longest glyph, and the most bytes one step of put_glyphs stores.
constexpr std::size_t kLongestGlyph = 3;
constexpr std::size_t kWidestStore = sizeof(std::uint64_t);
// Stored bytes encoded in one go, so that all of their glyphs fit the buffer.
constexpr std::size_t kGlyphPiece = (kOutputCapacity - kWidestStore) / kLongestGlyph;

// Writes each stored byte as its glyph: printable ASCII, its own glyph,
// eight bytes at a time up to the first byte that is not, every other byte
// from the glyph table. Whole words and table entries are stored, as the
// room allows for it; only the glyphs' own bytes count.
[[gnu::noinline]] void put_glyphs(const std::uint8_t* bytes, std::size_t count) {
  static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
  while (count > 0) {
    const std::size_t piece = count < kGlyphPiece ? count : kGlyphPiece;
    if (kOutputCapacity - output_stream.used < piece * kLongestGlyph + kWidestStore) flush_console_output();
    char* out = output_stream.buffer + output_stream.used;
    std::size_t i = 0;
    while (piece - i >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      std::memcpy(out, &word, sizeof word);
      const std::uint64_t marks = not_printable(word);
      if (marks == 0) {
        out += sizeof word;
        i += sizeof word;
        continue;
      }
      const std::size_t printable = static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      out += printable;
      i += printable;
      const Utf8Glyph& glyph = kUtf8Glyphs[bytes[i++]];
      std::memcpy(out, &glyph, sizeof glyph);
      out += glyph.length;
    }
    for (; i < piece; ++i) {
      const Utf8Glyph& glyph = kUtf8Glyphs[bytes[i]];
      std::memcpy(out, &glyph, sizeof glyph);
      out += glyph.length;
    }
    output_stream.used = static_cast<std::size_t>(out - output_stream.buffer);
    bytes += piece;
    count -= piece;
  }
}

// Adds one byte to the line being read; bytes beyond its capacity are dropped.
void append_to_line(std::uint8_t byte) {
  if (input.length < kConsoleLineCapacity) input.line[input.length++] = byte;
}

// Adds what a raw input byte stands for: on a terminal typed UTF-8 becomes
// the code page bytes the directory file stores.
void append_typed(std::uint8_t byte) {
  if (!input.terminal) {
    append_to_line(byte);
    return;
  }
  std::uint8_t converted[2];
  std::size_t count = utf8_to_cp437(input.decoder, byte, converted);
  for (std::size_t i = 0; i < count; ++i) append_to_line(converted[i]);
}

void finish_typed() {
  if (!input.terminal) return;
  std::uint8_t converted[1];
  if (utf8_finish(input.decoder, converted) == 1) append_to_line(converted[0]);
}

// Adds `count` bytes to the line being read as they are; those beyond its
// capacity are dropped.
void append_bytes(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t room = kConsoleLineCapacity - input.length;
  if (count > room) count = room;
  std::memcpy(input.line + input.length, bytes, count);
  input.length += count;
}

// How many bytes from here on a Ctrl-Z may come within and end the line:
// while the line has room (past it, a Ctrl-Z is dropped as any other byte).
std::size_t ctrl_z_reach() { return kConsoleLineCapacity - input.length; }

// Ends the line and the input at a Ctrl-Z: the Ctrl-Z and everything after
// it are never delivered, the input consumed up to and including it. A line
// that had nothing before it has no byte.
void end_at_ctrl_z(bool& any_byte) {
  input.line_ends_input = true;
  input_stream.ended = true;
  if (input.length == 0) any_byte = false;
}

// Reads the next line when standard input is no terminal and every byte is
// data: the line end is found with one search per chunk and the bytes before
// it go in as a run. A CR just before the LF belongs to the line end; the
// first Ctrl-Z that comes while the line has room ends it and the input.
void read_piped_line(bool& any_byte, bool& ended_by_stream) {
  bool pending_cr = false;  // a CR at the end of a chunk, whose LF may follow
  for (;;) {
    if (!fill_input_chunk()) {
      if (pending_cr) append_to_line(kCarriageReturn);
      input.line_ends_input = true;
      ended_by_stream = true;
      return;
    }
    const std::uint8_t* start = input_stream.chunk + input_stream.position;
    const std::size_t available = input_stream.length - input_stream.position;
    const auto* line_feed = static_cast<const std::uint8_t*>(std::memchr(start, kLineFeed, available));
    const std::size_t span = line_feed != nullptr ? static_cast<std::size_t>(line_feed - start) : available;
    if (span > 0) {
      any_byte = true;
      if (pending_cr) append_to_line(kCarriageReturn);
      pending_cr = false;
      const std::size_t reach = ctrl_z_reach();
      const auto* ctrl_z = static_cast<const std::uint8_t*>(std::memchr(start, kCtrlZ, span < reach ? span : reach));
      if (ctrl_z != nullptr) {
        const std::size_t before = static_cast<std::size_t>(ctrl_z - start);
        append_bytes(start, before);
        input_stream.position += before + 1;
        end_at_ctrl_z(any_byte);
        return;
      }
      std::size_t kept = span;
      if (start[span - 1] == kCarriageReturn) {
        --kept;
        pending_cr = line_feed == nullptr;
      }
      append_bytes(start, kept);
    }
    input_stream.position += span;
    if (line_feed != nullptr) {
      ++input_stream.position;
      return;
    }
  }
}

// Reads the next line from a terminal, byte by byte: keys' sequences and
// typed UTF-8 need it.
void read_typed_line(bool& any_byte, bool& ended_by_stream) {
  bool pending_cr = false;
  for (;;) {
    int next = next_input_byte();
    if (next < 0) {
      if (pending_cr) append_typed(kCarriageReturn);
      finish_typed();
      input.line_ends_input = true;
      ended_by_stream = true;
      return;
    }
    std::uint8_t byte = static_cast<std::uint8_t>(next);
    // Keys a terminal sends as escape sequences leave the line as if never
    // pressed; piped bytes are data, whatever they are.
    if (input.terminal && drops_escape_byte(input.escape, byte)) continue;
    if (byte == kLineFeed) {
      finish_typed();
      return;
    }
    any_byte = true;
    if (pending_cr) {
      append_typed(kCarriageReturn);
      pending_cr = false;
    }
    if (byte == kCarriageReturn) {
      pending_cr = true;
    } else if (byte == kCtrlZ && ctrl_z_reach() > 0) {
      finish_typed();
      end_at_ctrl_z(any_byte);
      return;
    } else {
      append_typed(byte);
    }
  }
}

// Reads the next console line. Sets end_of_input at once if the input ends
// (or a Ctrl-Z comes) before the line has any byte.
void read_line() {
  flush_console_output();
  input.length = 0;
  input.position = 0;
  input.line_ends_input = false;
  input.decoder = Utf8Decoder{};
  input.escape = EscapeFilter{};
  bool any_byte = false;  // a byte of the line itself, not of a key's escape sequence
  bool ended_by_stream = false;
  if (input.terminal) {
    read_typed_line(any_byte, ended_by_stream);
  } else {
    read_piped_line(any_byte, ended_by_stream);
  }
  // Without a terminal nobody echoes the Enter, so the line end shows here.
  if (!input.terminal) {
    char line_feed = static_cast<char>(kLineFeed);
    put(&line_feed, 1);
  } else if (ended_by_stream && any_byte) {
    // Typed characters sent by Ctrl-D had no Enter to end their screen line.
    put("\r\n", 2);
  }
  if (input.line_ends_input && !any_byte) {
    input.end_of_input = true;
    return;
  }
  input.line_finished = false;
}

// Makes sure there is a current character. Returns false once the console
// input has ended.
bool get_current() {
  if (!input.line_finished) return true;
  if (input.end_of_input) return false;
  read_line();
  return !input.end_of_input;
}

bool at_line_end() { return input.position >= input.length; }

void finish_line() {
  input.line_finished = true;
  if (input.line_ends_input) input.end_of_input = true;
}

// Consumes the current character; consuming the line end finishes the line.
void consume() {
  if (at_line_end()) {
    finish_line();
  } else {
    ++input.position;
  }
}

void fail_input(std::uint8_t status, std::uint16_t code) { set_file_error(input.error, status, code); }

bool is_number_character(std::uint8_t c) {
  return c == '#' || c == '+' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The value of a digit character, or 99 for one that is no digit.
unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  return 99;
}

// Converts a number token. Returns false if it is no number within bounds.
bool convert_number(const char* token, std::size_t count, std::uint16_t lower, std::uint16_t upper,
                    std::uint16_t& result) {
  if (count == 0) return false;
  // Past every bound. The value saturates here, so value * radix + digit
  // stays far below 2^32 for any radix and any number of digits.
  constexpr std::uint32_t kPastBounds = 0x10000;
  std::size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  std::uint32_t radix = 10;
  std::uint32_t value = 0;
  bool radix_given = false;
  for (; i < count; ++i) {
    char c = token[i];
    if (c == '+' || c == '-') return false;
    if (c == '#') {
      if (radix_given || value > 36) return false;
      radix = value == 0 ? 16 : value;
      radix_given = true;
      value = 0;
      continue;
    }
    unsigned digit = digit_value(c);
    if (digit >= radix) return false;
    value = value * radix + digit;
    if (value > kPastBounds) value = kPastBounds;
  }
  if (negative || value < lower || value > upper) return false;
  result = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

void open_console() {
  input = ConsoleInput{};
  input_stream = InputStream{};
  output_stream.used = 0;
  output_stream.error = 0;
  set_file_name(input.error, kDeviceName, sizeof kDeviceName - 1);
  input.terminal = os_input_is_terminal();
  output.terminal = os_output_is_terminal();
  remove_open_file(FileKind::console_input, nullptr);
  remove_open_file(FileKind::console_output, nullptr);
  add_open_file(FileKind::console_input, nullptr);
  add_open_file(FileKind::console_output, nullptr);
}

void write_text(const char* chars, std::size_t count) {
  if (!output.terminal) {
    put(chars, count);
  } else {
    // One screen cell per stored byte, and no byte from a file can reach
    // the terminal as a control character.
    put_glyphs(reinterpret_cast<const std::uint8_t*>(chars), count);
  }
}

void write_number(std::uint16_t value, std::size_t width) {
  char digits[5];
  char* const end = digits + sizeof digits;
  const char* first = decimal_digits_before(end, value);
  const std::size_t count = static_cast<std::size_t>(end - first);
  for (std::size_t pad = count; pad < width; ++pad) put(&kBlank, 1);
  put(first, count);
}

void end_line() { put_literal(kLineEnd); }

void write_line(const char* chars, std::size_t count) {
  if (!output.terminal && count + sizeof kLineEnd - 1 <= kOutputCapacity - output_stream.used) [[likely]] {
    char* to = output_stream.buffer + output_stream.used;
    output_stream.used += count + sizeof kLineEnd - 1;
    // The line end first, so that the copy of the text is the last step.
    std::memcpy(to + count, kLineEnd, sizeof kLineEnd - 1);
    std::memcpy(to, chars, count);
    return;
  }
  write_text(chars, count);
  end_line();
}

char* text_in_place(std::size_t count) {
  if (output.terminal) return nullptr;
  if (count > kOutputCapacity - output_stream.used) [[unlikely]]
    flush_console_output();
  char* to = output_stream.buffer + output_stream.used;
  output_stream.used += count;
  return to;
}

char* line_in_place(std::size_t count) {
  char* to = text_in_place(count + sizeof kLineEnd - 1);
  if (to != nullptr) std::memcpy(to + count, kLineEnd, sizeof kLineEnd - 1);
  return to;
}

void clear_screen() { put_literal(kClearScreen); }

void home_cursor() { put_literal(kHomeCursor); }

char read_char() {
  char result = kBlank;
  if (!get_current()) {
    fail_input(kStatusOperation, kCodeEndOfInput);
  } else {
    if (!at_line_end()) result = static_cast<char>(input.line[input.position]);
    consume();
  }
  check_file_error(input.error);
  return result;
}

std::uint16_t read_number(std::uint16_t lower, std::uint16_t upper) {
  std::uint16_t result = 0;
  if (!get_current()) {
    fail_input(kStatusOperation, kCodeEndOfInput);
    check_file_error(input.error);
    return result;
  }
  // Pass over blanks, tabs, form feeds and whole empty lines.
  bool ended = false;
  for (;;) {
    if (at_line_end()) {
      consume();
      if (!get_current()) {
        ended = true;
        break;
      }
    } else {
      std::uint8_t c = input.line[input.position];
      if (c != ' ' && c != '\t' && c != '\f') break;
      consume();
    }
  }
  char token[kNumberTokenCapacity];
  std::size_t count = 0;
  bool too_long = false;
  while (!ended && !at_line_end() && is_number_character(input.line[input.position])) {
    if (count == kNumberTokenCapacity) {
      too_long = true;
      break;
    }
    token[count++] = static_cast<char>(input.line[input.position]);
    consume();
  }
  if (too_long) {
    fail_input(kStatusDataFormat, kCodeNumberTooLong);
  } else if (!convert_number(token, count, lower, upper, result)) {
    fail_input(kStatusDataFormat, kCodeBadNumber);
  }
  check_file_error(input.error);
  return result;
}

void read_answer(std::uint8_t& length, char* chars, std::size_t capacity) {
  if (!get_current()) {
    fail_input(kStatusOperation, kCodeEndOfInput);
  } else {
    const std::size_t left = at_line_end() ? 0 : input.length - input.position;
    const std::size_t copied = left < capacity ? left : capacity;
    std::memcpy(chars, input.line + input.position, copied);
    input.position += copied;
    length = static_cast<std::uint8_t>(copied);
  }
  check_file_error(input.error);
}

void skip_line() {
  if (!get_current()) {
    fail_input(kStatusOperation, kCodeEndOfInput);
  } else {
    input.position = input.length;
    finish_line();
  }
  check_file_error(input.error);
}

}  // namespace tambrix
