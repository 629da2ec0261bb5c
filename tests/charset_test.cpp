#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "charset/charset.h"

namespace tambrix {
namespace {

std::string glyph(std::uint8_t byte) {
  char out[3] = {};
  const std::size_t length = cp437_to_utf8(byte, out);
  return std::string(out, length);
}

// Feeds `input` one byte per call, as typed, then ends it.
std::string decode(const std::string& input) {
  Utf8Decoder decoder{};
  std::string result;
  for (const char c : input) {
    std::uint8_t out[2] = {};
    const std::size_t count = utf8_to_cp437(decoder, static_cast<std::uint8_t>(c), out);
    EXPECT_LE(count, 2u);
    result.append(reinterpret_cast<const char*>(out), count);
  }
  std::uint8_t out[1] = {};
  const std::size_t count = utf8_finish(decoder, out);
  result.append(reinterpret_cast<const char*>(out), count);
  return result;
}

// Decodes one UTF-8 sequence known to be well formed; returns its code point
// and how many bytes it took.
std::uint32_t code_point_of(const std::string& utf8, std::size_t& length) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  if (b(0) < 0x80) {
    length = 1;
    return b(0);
  }
  if (b(0) < 0xE0) {
    length = 2;
    return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  }
  length = 3;
  return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
}

// The one rule for decimal digits: every count of digits and each side of
// each power of ten, in the narrowest and the widest type, written just
// before the end given and nothing else touched.
TEST(DecimalDigits, EachPowerOfTenBothWays) {
  auto digits = [](auto value) {
    char buffer[kMostDecimalDigits + 2];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    char* end = buffer + kMostDecimalDigits + 1;
    const char* first = decimal_digits_before(end, value);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(*end, '#');
    return std::string(first, static_cast<const char*>(end));
  };
  std::uint64_t power = 1;
  for (int exponent = 0; exponent < 20; ++exponent, power *= 10) {
    SCOPED_TRACE(exponent);
    EXPECT_EQ(digits(power), "1" + std::string(static_cast<std::size_t>(exponent), '0'));
    if (power > 1) {
      EXPECT_EQ(digits(power - 1), std::string(static_cast<std::size_t>(exponent), '9'));
    }
    EXPECT_EQ(digits(power + 7), std::to_string(power + 7));
  }
  EXPECT_EQ(digits(std::uint64_t{0}), "0");
  EXPECT_EQ(digits(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(digits(std::uint16_t{0}), "0");
  EXPECT_EQ(digits(std::uint16_t{56}), "56");
  EXPECT_EQ(digits(std::uint16_t{1118}), "1118");
  EXPECT_EQ(digits(std::uint16_t{65535}), "65535");
  for (unsigned value = 0; value < 1000; ++value) ASSERT_EQ(digits(value), std::to_string(value));
}

TEST(Cp437Glyph, RepresentativeBytes) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"},        {0x01, "☺"},
      {0x1A, "→"}, {0x1B, "←"}, {0x81, "ü"}, {0xB3, "│"}, {0xFF, "\xC2\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glyph(c.byte), c.utf8) << "byte " << std::hex << int{c.byte};
  }
}

std::string glyphs(int first, int last) {
  std::string result;
  for (int byte = first; byte <= last; ++byte) result += glyph(static_cast<std::uint8_t>(byte));
  return result;
}

// Whole rows, so that a wrong entry anywhere in the table shows.
TEST(Cp437Glyph, AllNonAsciiBytes) {
  EXPECT_EQ(glyphs(0x01, 0x1F), "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(glyphs(0x80, 0x9F), "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ");
  EXPECT_EQ(glyphs(0xA0, 0xBF), "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐");
  EXPECT_EQ(glyphs(0xC0, 0xDF), "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀");
  EXPECT_EQ(glyphs(0xE0, 0xFF), "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\xC2\xA0");
}

// Whatever a field holds, the terminal gets printable characters only, so a
// stored ESC, BEL or CR can neither move the cursor nor change the screen.
TEST(Cp437Glyph, EveryByteIsOneWellFormedPrintableCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string utf8 = glyph(static_cast<std::uint8_t>(byte));
    ASSERT_GE(utf8.size(), 1u);
    ASSERT_LE(utf8.size(), 3u);
    std::size_t length = 0;
    const std::uint32_t code_point = code_point_of(utf8, length);
    EXPECT_EQ(length, utf8.size()) << "byte " << byte;
    EXPECT_GE(code_point, 0x20u) << "byte " << byte;
    EXPECT_FALSE(code_point >= 0x7F && code_point <= 0x9F) << "byte " << byte;
    EXPECT_FALSE(code_point >= 0xD800 && code_point <= 0xDFFF) << "byte " << byte;
    const std::size_t minimum_length = code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : 3;
    EXPECT_EQ(utf8.size(), minimum_length) << "byte " << byte;
  }
}

// The table that terminal output encodes through says what the function says.
TEST(Cp437Glyph, TheGlyphTableHoldsWhatTheFunctionWrites) {
  for (int byte = 0; byte < 256; ++byte) {
    const Utf8Glyph& entry = kUtf8Glyphs[static_cast<std::size_t>(byte)];
    ASSERT_LE(entry.length, sizeof entry.bytes);
    EXPECT_EQ(std::string(entry.bytes, entry.length), glyph(static_cast<std::uint8_t>(byte))) << "byte " << byte;
    // Output stores whole entries: the bytes past the glyph must be nothing.
    for (std::size_t i = entry.length; i < sizeof entry.bytes; ++i) EXPECT_EQ(entry.bytes[i], '\0') << "byte " << byte;
  }
}

TEST(Cp437Decode, EveryGlyphDecodesToItsByte) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string expected(1, static_cast<char>(byte));
    EXPECT_EQ(decode(glyph(static_cast<std::uint8_t>(byte))), expected) << "byte " << byte;
  }
  EXPECT_EQ(decode(glyph(0x00)), " ");
}

TEST(Cp437Decode, AsciiPassesThroughUnchanged) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(decode(ascii), ascii);
}

TEST(Cp437Decode, CharacterWithoutGlyphBecomesQuestionMark) {
  const char* const cases[] = {
      "\xC2\x80",          // U+0080, a C1 control
      "\xE0\xA0\x80",      // U+0800, the first of three bytes
      "\xF0\x90\x80\x80",  // U+10000, the first of four bytes
      "©",                 // U+00A9
      "Ā",                 // U+0100
      "€",                 // U+20AC
      "\xEF\xBF\xBD",      // U+FFFD
      "😀",                 // U+1F600, four bytes
      "\xF4\x8F\xBF\xBF",  // U+10FFFF, the last code point
  };
  for (const char* input : cases) {
    EXPECT_EQ(decode(input), "?") << input;
  }
  EXPECT_EQ(decode("a€b"), "a?b");
}

// Each maximal piece that cannot begin or continue a well-formed sequence is
// one "?", and the byte that broke a sequence off is taken afresh.
TEST(Cp437Decode, IllFormedInput) {
  const struct {
    const char* what;
    const char* input;
    const char* expected;
  } cases[] = {
      {"stray continuation", "a\x80z", "a?z"},
      {"two stray continuations", "\x80\xBF", "??"},
      {"lead byte C0", "\xC0\xAF", "??"},
      {"lead byte F5", "\xF5\x80", "??"},
      {"lead byte FF",
       "\xFF"
       "a",
       "?a"},
      {"overlong two bytes", "\xC1\xBF", "??"},
      {"overlong three bytes", "\xE0\x80\xAF", "???"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", "????"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"cut short by ASCII", "\xC3z", "?z"},
      {"cut short by ASCII after two bytes", "\xE2\x98z", "?z"},
      {"cut short by a new sequence", "\xC3\xC3\xBC", "?\x81"},
      {"cut short by a bad lead byte", "\xE2\xFF", "??"},
      {"cut short by lead byte C0, just past the continuations", "\xC3\xC0", "??"},
      {"unfinished at the end", "ab\xF0\x9F\x98", "ab?"},
      {"good after bad", "\x80\xE2\x98\xBA", "?\x01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.input), c.expected) << c.what;
  }
  // A NUL is an ASCII byte like any other.
  EXPECT_EQ(decode(std::string("\xE2\x98\x00z", 4)), std::string("?\x00z", 3)) << "cut short by a NUL";
}

TEST(Cp437Decode, SequenceSplitAcrossCalls) {
  Utf8Decoder decoder{};
  std::uint8_t out[2] = {};
  EXPECT_EQ(utf8_to_cp437(decoder, 0xE2, out), 0u);
  EXPECT_EQ(utf8_to_cp437(decoder, 0x86, out), 0u);
  ASSERT_EQ(utf8_to_cp437(decoder, 0x92, out), 1u);  // U+2192
  EXPECT_EQ(out[0], 0x1A);

  // A broken sequence and the ASCII byte after it come out of one call.
  EXPECT_EQ(utf8_to_cp437(decoder, 0xC3, out), 0u);
  ASSERT_EQ(utf8_to_cp437(decoder, 'x', out), 2u);
  EXPECT_EQ(out[0], '?');
  EXPECT_EQ(out[1], 'x');

  std::uint8_t last[1] = {};
  EXPECT_EQ(utf8_finish(decoder, last), 0u);
}

TEST(Cp437Decode, FinishResetsAnUnfinishedSequence) {
  Utf8Decoder decoder{};
  std::uint8_t out[2] = {};
  EXPECT_EQ(utf8_to_cp437(decoder, 0xC3, out), 0u);
  std::uint8_t last[1] = {};
  ASSERT_EQ(utf8_finish(decoder, last), 1u);
  EXPECT_EQ(last[0], '?');
  EXPECT_EQ(utf8_finish(decoder, last), 0u);

  // The next line starts afresh: the tail of the old sequence is a stray byte.
  ASSERT_EQ(utf8_to_cp437(decoder, 0xBC, out), 1u);
  EXPECT_EQ(out[0], '?');
  EXPECT_EQ(utf8_to_cp437(decoder, 0xC3, out), 0u);
  ASSERT_EQ(utf8_to_cp437(decoder, 0xBC, out), 1u);
  EXPECT_EQ(out[0], 0x81);
}

// The reverse lookup tells a glyph that no byte has apart from the "?" of 3Fh.
TEST(Cp437Lookup, GlyphToByteAndNoByte) {
  for (unsigned byte = 1; byte < 256; ++byte) {
    std::size_t length = 0;
    const std::uint32_t code_point = code_point_of(glyph(static_cast<std::uint8_t>(byte)), length);
    std::uint8_t found = 0;
    ASSERT_TRUE(cp437_byte_for_glyph(code_point, found)) << byte;
    EXPECT_EQ(found, byte);
  }
  std::uint8_t found = 0xAA;
  EXPECT_TRUE(cp437_byte_for_glyph(' ', found));
  EXPECT_EQ(found, ' ');  // a typed blank is 20h, never the 00h that looks the same
  for (std::uint32_t none : {0x00u, 0x09u, 0x0Au, 0x7Fu, 0x80u, 0x20ACu, 0x1F600u}) {
    found = 0xAA;
    EXPECT_FALSE(cp437_byte_for_glyph(none, found)) << none;
    EXPECT_EQ(found, 0xAA);
  }
}

// Whole characters come out as code points; ill-formed UTF-8
// is refused, not replaced.
TEST(Cp437Lookup, CodePointsOfUtf8Text) {
  const auto feed = [](const std::string& text) {
    Utf8Decoder decoder{};
    std::vector<long> steps;
    for (const char c : text) {
      std::uint32_t code_point = 0;
      const int step = utf8_next_code_point(decoder, static_cast<std::uint8_t>(c), code_point);
      steps.push_back(step == 1 ? static_cast<long>(code_point) : -static_cast<long>(step == 0 ? 1 : 2));
    }
    return steps;
  };
  EXPECT_EQ(feed("a\xC3\xA9\xE2\x94\x80"), (std::vector<long>{'a', -1, 0xE9, -1, -1, 0x2500}));
  // A four-byte character after a two-byte one: nothing
  // of the first is left over.
  EXPECT_EQ(feed("\xC3\xA9\xF0\x9F\x98\x80"), (std::vector<long>{-1, 0xE9, -1, -1, -1, 0x1F600}));
  EXPECT_EQ(feed("\xE0\xA0\x80"), (std::vector<long>{-1, -1, 0x800}));
  EXPECT_EQ(feed("\x80"), (std::vector<long>{-2}));
  EXPECT_EQ(feed("\xC0\xAF"), (std::vector<long>{-2, -2}));  // overlong
  EXPECT_EQ(feed("\xC3"
                 "a"),
            (std::vector<long>{-1, -2}));                            // broken off
  EXPECT_EQ(feed("\xED\xA0\x80"), (std::vector<long>{-1, -2, -2}));  // a surrogate
}

std::string shown(const std::string& text, bool quoted = false, std::size_t limit = SIZE_MAX) {
  ShownText pieces = shown_text_of(text.data(), text.size(), quoted, limit);
  std::string out;
  char piece[kShownPieceSize];
  while (const std::size_t length = next_shown_piece(pieces, piece)) out.append(piece, length);
  return out;
}

// The characters that show nothing, or turn the text around them, are shown
// as \u{...} in UTF-8 text, each range to its last character; those beside
// the ranges as they are. In text that is not UTF-8 every byte from 80h up is
// \xNN, these too.
TEST(ShownText, InvisibleCharactersEscapedWhereTheirRangesEnd) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "3",
       "\\u{FEFF}3"},
      {"\xEF\xBB\xBE", "\xEF\xBB\xBE"},
      {"\xEF\xBC\x80", "\xEF\xBC\x80"},
      {"a\xC2\xA0", "a\\u{A0}"},
      {"\xC2\xA1", "\xC2\xA1"},
      {"\xE2\x80\x8A", "\xE2\x80\x8A"},
      {"\xE2\x80\x8B\xE2\x80\x8F", "\\u{200B}\\u{200F}"},
      {"\xE2\x80\x90", "\xE2\x80\x90"},
      {"\xE2\x80\xA9", "\xE2\x80\xA9"},
      {"\xE2\x80\xAA\xE2\x80\xAE", "\\u{202A}\\u{202E}"},
      {"\xE2\x80\xAF", "\xE2\x80\xAF"},
      {"\xE2\x81\x9F", "\xE2\x81\x9F"},
      {"\xE2\x81\xA0\xE2\x81\xA4", "\\u{2060}\\u{2064}"},
      {"\xE2\x81\xA5", "\xE2\x81\xA5"},
      {"\xC2\xA0\xFF", "\\xC2\\xA0\\xFF"},
      {"\x1B[0m\xC2\x9B", "\\x1B[0m\\xC2\\x9B"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.text), c.shown) << c.shown;
}

// A quoted text has its quotes and backslashes escaped, and is cut after
// `limit` characters, an escaped one counting as one.
TEST(ShownText, QuotedAndCutShort) {
  EXPECT_EQ(shown("a\"b\\c"), "a\"b\\c");
  EXPECT_EQ(shown("a\"b\\c", true), "a\\\"b\\\\c");
  EXPECT_EQ(shown("\xEF\xBB\xBF"
                  "bc",
                  true, 2),
            "\\u{FEFF}b...");
  EXPECT_EQ(shown("\xC3\xA9\x01"
                  "c",
                  true, 3),
            "\xC3\xA9\\x01c");
  EXPECT_EQ(shown("abcd", true, 3), "abc...");
  EXPECT_EQ(shown(""), "");
}

}  // namespace
}  // namespace tambrix
