#include "charset/charset.h"

#include <array>

namespace tambrix {
namespace {

// The glyph of every byte as the text screen drew it. 00h is drawn blank;
// 20h-7Eh are ASCII and so the identity.
constexpr std::array<std::uint16_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// The reverse lookup relies on this: every non-ASCII glyph belongs to one
// byte only, and only 20h-7Eh (and the blank 00h) are drawn as ASCII.
constexpr bool glyphs_are_unambiguous() {
  for (std::size_t byte = 0; byte < kGlyphs.size(); ++byte) {
    const bool ascii_byte = byte >= 0x20 && byte <= 0x7E;
    if (ascii_byte && kGlyphs[byte] != byte) return false;
    if (!ascii_byte && byte != 0 && kGlyphs[byte] < 0x80) return false;
    for (std::size_t other = byte + 1; other < kGlyphs.size(); ++other) {
      if (kGlyphs[byte] >= 0x80 && kGlyphs[byte] == kGlyphs[other]) return false;
    }
  }
  return true;
}
static_assert(glyphs_are_unambiguous());

constexpr std::uint8_t kReplacement = '?';

// The byte whose glyph is `code_point` (80h or above), or "?" if none is.
std::uint8_t byte_for_glyph(std::uint32_t code_point) {
  std::uint8_t byte = kReplacement;
  return cp437_byte_for_glyph(code_point, byte) ? byte : kReplacement;
}

// Starts a sequence on a lead byte. The narrowed range of the second byte is
// what rules out overlong forms, surrogates and code points past U+10FFFF
// before the sequence goes on. Returns false if `lead` cannot start one.
bool start_sequence(Utf8Decoder& decoder, std::uint8_t lead) {
  decoder.lower = 0x80;
  decoder.upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    decoder.needed = 1;
    decoder.code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    decoder.needed = 2;
    decoder.code_point = lead & 0x0Fu;
    if (lead == 0xE0) decoder.lower = 0xA0;
    if (lead == 0xED) decoder.upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    decoder.needed = 3;
    decoder.code_point = lead & 0x07u;
    if (lead == 0xF0) decoder.lower = 0x90;
    if (lead == 0xF4) decoder.upper = 0x8F;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool cp437_byte_for_glyph(std::uint32_t code_point, std::uint8_t& byte) {
  if (code_point < 0x80) {
    // Only the printable ASCII bytes are drawn as themselves.
    if (code_point < 0x20 || code_point > 0x7E) return false;
    byte = static_cast<std::uint8_t>(code_point);
    return true;
  }
  for (std::size_t candidate = 0; candidate < kGlyphs.size(); ++candidate) {
    if (kGlyphs[candidate] == code_point) {
      byte = static_cast<std::uint8_t>(candidate);
      return true;
    }
  }
  return false;
}

int utf8_next_code_point(Utf8Decoder& decoder, std::uint8_t in, std::uint32_t& code_point) {
  if (decoder.needed != 0) {
    if (in < decoder.lower || in > decoder.upper) {
      decoder = Utf8Decoder{};
      return -1;
    }
    decoder.code_point = (decoder.code_point << 6) | (in & 0x3Fu);
    decoder.lower = 0x80;
    decoder.upper = 0xBF;
    if (--decoder.needed != 0) return 0;
    code_point = decoder.code_point;
    return 1;
  }
  if (in < 0x80) {
    code_point = in;
    return 1;
  }
  return start_sequence(decoder, in) ? 0 : -1;
}

namespace {

// The UTF-8 form of `code_point` (below U+10000) in `out`; returns its length.
constexpr std::size_t utf8_of(std::uint32_t code_point, char out[3]) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code_point >> 12));
  out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 3;
}

constexpr std::array<Utf8Glyph, 256> utf8_glyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (std::size_t byte = 0; byte < glyphs.size(); ++byte) {
    glyphs[byte].length = static_cast<std::uint8_t>(utf8_of(kGlyphs[byte], glyphs[byte].bytes));
  }
  return glyphs;
}

}  // namespace

constexpr std::array<Utf8Glyph, 256> kUtf8Glyphs = utf8_glyphs();

std::size_t cp437_to_utf8(std::uint8_t byte, char out[3]) { return utf8_of(kGlyphs[byte], out); }

std::size_t utf8_to_cp437(Utf8Decoder& decoder, std::uint8_t in, std::uint8_t out[2]) {
  std::size_t count = 0;
  const bool in_sequence = decoder.needed != 0;
  std::uint32_t code_point = 0;
  int step = utf8_next_code_point(decoder, in, code_point);
  if (step < 0 && in_sequence) {
    // The sequence breaks off here; `in` is taken afresh so that a typed
    // character after a broken one is not lost.
    out[count++] = kReplacement;
    step = utf8_next_code_point(decoder, in, code_point);
  }
  if (step < 0) {
    out[count++] = kReplacement;  // a stray continuation byte or a bad lead byte
  } else if (step > 0) {
    // Typed ASCII goes in as it is, control characters too.
    out[count++] = code_point < 0x80 ? static_cast<std::uint8_t>(code_point) : byte_for_glyph(code_point);
  }
  return count;
}

std::size_t utf8_finish(Utf8Decoder& decoder, std::uint8_t out[1]) {
  const bool unfinished = decoder.needed != 0;
  decoder = Utf8Decoder{};
  if (!unfinished) return 0;
  out[0] = kReplacement;
  return 1;
}

bool is_utf8(const char* text, std::size_t count) {
  Utf8Decoder decoder;
  std::uint32_t code_point = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (utf8_next_code_point(decoder, static_cast<std::uint8_t>(text[i]), code_point) < 0) return false;
  }
  return decoder.needed == 0;
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool shown_escaped(const char* text, std::size_t count, std::size_t at, bool utf8) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return true;
  if (byte < 0x80) return false;
  if (!utf8) return true;
  // The C1 controls (U+0080 to U+009F) steer some terminals as ESC does.
  const auto before = static_cast<std::uint8_t>(at > 0 ? text[at - 1] : 0);
  const auto after = static_cast<std::uint8_t>(at + 1 < count ? text[at + 1] : 0);
  return (byte == 0xC2 && after < 0xA0) || (before == 0xC2 && byte < 0xA0);
}

// Whether `code_point` shows nothing, or turns the text around it.
bool is_invisible(std::uint32_t code_point) {
  return code_point == 0xA0 || (code_point >= 0x200B && code_point <= 0x200F) ||
         (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2060 && code_point <= 0x2064) ||
         code_point == 0xFEFF;
}

// The length of the invisible character that begins at byte `at` of the UTF-8
// text, into `code_point`; 0 when none does.
std::size_t invisible_at(const char* text, std::size_t count, std::size_t at, std::uint32_t& code_point) {
  if (static_cast<std::uint8_t>(text[at]) < 0xC2) return 0;
  Utf8Decoder decoder;
  for (std::size_t i = at; i < count; ++i) {
    const int step = utf8_next_code_point(decoder, static_cast<std::uint8_t>(text[i]), code_point);
    if (step < 0) return 0;
    if (step > 0) return is_invisible(code_point) ? i + 1 - at : 0;
  }
  return 0;
}

std::size_t code_point_piece(std::uint32_t code_point, char piece[kShownPieceSize]) {
  std::size_t length = 0;
  piece[length++] = '\\';
  piece[length++] = 'u';
  piece[length++] = '{';
  int shift = 12;
  while (shift > 0 && (code_point >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) piece[length++] = kHexDigits[(code_point >> shift) & 0xF];
  piece[length++] = '}';
  return length;
}

}  // namespace

ShownText shown_text_of(const char* text, std::size_t count, bool quoted, std::size_t limit) {
  ShownText shown;
  shown.text = text;
  shown.count = count;
  shown.utf8 = is_utf8(text, count);
  shown.quoted = quoted;
  shown.limit = limit;
  return shown;
}

std::size_t next_shown_piece(ShownText& shown, char piece[kShownPieceSize]) {
  if (shown.at >= shown.count) return 0;
  const std::size_t at = shown.at;
  const auto byte = static_cast<std::uint8_t>(shown.text[at]);
  const bool starts_character = (byte & 0xC0) != 0x80;
  if (starts_character && ++shown.characters > shown.limit) {
    shown.at = shown.count;
    piece[0] = piece[1] = piece[2] = '.';
    return 3;
  }
  ++shown.at;
  if (shown.quoted && (byte == '"' || byte == '\\')) {
    piece[0] = '\\';
    piece[1] = static_cast<char>(byte);
    return 2;
  }
  std::uint32_t code_point = 0;
  if (shown.utf8) {
    if (const std::size_t length = invisible_at(shown.text, shown.count, at, code_point)) {
      shown.at = at + length;
      return code_point_piece(code_point, piece);
    }
  }
  if (!shown_escaped(shown.text, shown.count, at, shown.utf8)) {
    piece[0] = static_cast<char>(byte);
    return 1;
  }
  piece[0] = '\\';
  piece[1] = 'x';
  piece[2] = kHexDigits[byte >> 4];
  piece[3] = kHexDigits[byte & 0xF];
  return 4;
}

}  // namespace tambrix
