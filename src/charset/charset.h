// The character set: code page 437 on a UTF-8 terminal, the glyph the old
// text screen showed for each stored byte, and UTF-8 turned back into those
// bytes. The console shows and reads fields through it, the CSV converter
// writes and reads them. Beside them, the decimal digits every program
// writes its numbers with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tambrix {

// Writes the UTF-8 form of the glyph of `byte` (00h as a blank) into `out`;
// returns its length, 1 to 3.
std::size_t cp437_to_utf8(std::uint8_t byte, char out[3]);

// What cp437_to_utf8 writes for one byte, worked out beforehand for output
// that encodes a screenful at a time: `length` bytes of `bytes`, zeros after.
struct Utf8Glyph {
  char bytes[3];
  std::uint8_t length;
};
// The glyphs of all 256 bytes, by byte.
extern const std::array<Utf8Glyph, 256> kUtf8Glyphs;

// State of a UTF-8 sequence being typed; a zero-initialised
// decoder is ready for input.
struct Utf8Decoder {
  std::uint32_t code_point = 0;  // bits gathered so far
  std::uint8_t needed = 0;       // continuation bytes still to come; 0 outside a sequence
  std::uint8_t lower = 0;        // range the next continuation byte must lie in,
  std::uint8_t upper = 0;        // narrower after some lead bytes
};

// Feeds one input byte; returns how many code page 437 bytes (0
// to 2) it completes in `out`, "?" for each broken sequence or
// glyph code page 437 lacks.
std::size_t utf8_to_cp437(Utf8Decoder& decoder, std::uint8_t in, std::uint8_t out[2]);

// Ends the input: returns 1 with "?" in `out` if a sequence was left
// unfinished, else 0; the decoder is ready again.
std::size_t utf8_finish(Utf8Decoder& decoder, std::uint8_t out[1]);

// Whether some byte's glyph is `code_point` (00h aside, which shares the
// blank's); if so, stores that byte in `byte`.
bool cp437_byte_for_glyph(std::uint32_t code_point, std::uint8_t& byte);

// Feeds one byte of UTF-8 text; returns 1 with the character in `code_point`
// when `in` completes one, 0 while a sequence goes on, -1 when the text is not
// well-formed UTF-8 there (the decoder is then ready again).
int utf8_next_code_point(Utf8Decoder& decoder, std::uint8_t in, std::uint32_t& code_point);

// Whether the `count` bytes of `text` are well-formed UTF-8 throughout.
bool is_utf8(const char* text, std::size_t count);

// How a message repeats a text (a cell, a file name, a word of the command
// line), so that nothing in a file or a name can steer the terminal or hide in
// the message: a C0 control, DEL, a C1 control (C2h 80h to 9Fh) and, when the
// text is not UTF-8, every byte from 80h up as \xNN (upper-case digits); in
// UTF-8 text the characters that show nothing or turn the text around
// (U+00A0, U+200B to U+200F, U+202A to U+202E, U+2060 to U+2064, U+FEFF) as
// \u{XXXX}. A quoted text (`quoted`) has its quotes and backslashes as \" and
// \\, so that where it ends is plain; past `limit` characters it is cut short
// with "...". The text is read a piece at a time, with no string made, so that
// the editor's messages need nothing but libc.
struct ShownText {
  const char* text = nullptr;
  std::size_t count = 0;
  std::size_t at = 0;  // the next byte to show
  bool utf8 = true;
  bool quoted = false;
  std::size_t limit = SIZE_MAX;
  std::size_t characters = 0;  // begun so far
};
ShownText shown_text_of(const char* text, std::size_t count, bool quoted = false, std::size_t limit = SIZE_MAX);

// The longest piece: \u{XXXX}.
inline constexpr std::size_t kShownPieceSize = 8;
// Writes the next piece of `shown` into `piece` and returns its length; 0 at
// the end of the text.
std::size_t next_shown_piece(ShownText& shown, char piece[kShownPieceSize]);

// The most decimal digits a number of 64 bits has.
inline constexpr std::size_t kMostDecimalDigits = 20;

// The digit pairs 00 to 99, two characters each: two digits per division.
inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `value` so that the last ends just before
// `end`, and returns where the first begins: the one rule by which the
// programs write numbers, padded (or not) by each caller as it needs. Any
// unsigned type will do; a narrow one divides in narrow arithmetic.
template <typename Unsigned>
constexpr char* decimal_digits_before(char* end, Unsigned value) {
  static_assert(Unsigned(-1) > 0 && sizeof(Unsigned) <= 8, "an unsigned number of at most 64 bits");
  // Narrower types are promoted to unsigned, so the sums below stay exact.
  using Wide = decltype(value + 0u);
  Wide left = value;
  while (left >= 100) {
    end -= 2;
    end[0] = kDecimalPairs[2 * (left % 100)];
    end[1] = kDecimalPairs[2 * (left % 100) + 1];
    left /= 100;
  }
  if (left >= 10) {
    end -= 2;
    end[0] = kDecimalPairs[2 * left];
    end[1] = kDecimalPairs[2 * left + 1];
  } else {
    *--end = static_cast<char>('0' + left);
  }
  return end;
}

}  // namespace tambrix
