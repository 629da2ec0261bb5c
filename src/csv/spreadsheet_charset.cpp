// Text that went through a wrong character set on its way, and the small
// rules of characters and letters that the other rules share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "csv/directory_csv.h"
#include "csv/spreadsheet.h"

namespace tambrix::csv {

namespace spreadsheet {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == kBlank) text.remove_prefix(1);
  while (!text.empty() && text.back() == kBlank) text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> one_code_point(std::string_view bytes) {
  Utf8Decoder decoder;
  std::uint32_t code_point = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int step = utf8_next_code_point(decoder, static_cast<std::uint8_t>(bytes[i]), code_point);
    if (step < 0 || (step == 1) != (i + 1 == bytes.size())) return std::nullopt;
  }
  return bytes.empty() ? std::nullopt : std::optional<std::uint32_t>(code_point);
}

std::size_t last_character_length(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && length < kLongestUtf8) {
    ++length;
    if ((static_cast<std::uint8_t>(text[text.size() - length]) & 0xC0) != 0x80) break;
  }
  return length;
}

std::size_t first_character_length(std::string_view text) {
  std::size_t length = text.empty() ? 0 : 1;
  while (length < text.size() && length < kLongestUtf8 && (static_cast<std::uint8_t>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

std::size_t digit_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

namespace {

constexpr std::string_view kBlankMarks[] = {" ", "\u00A0", "\u202F"};

}  // namespace

bool is_blank_mark(std::string_view mark) {
  for (std::string_view blank : kBlankMarks) {
    if (mark == blank) return true;
  }
  return false;
}

std::size_t blank_mark_at(std::string_view text, std::size_t at) {
  for (std::string_view blank : kBlankMarks) {
    if (text.substr(at, blank.size()) == blank) return blank.size();
  }
  return 0;
}

std::size_t blank_mark_before(std::string_view text) {
  for (std::string_view blank : kBlankMarks) {
    if (text.size() >= blank.size() && text.substr(text.size() - blank.size()) == blank) return blank.size();
  }
  return 0;
}

namespace {

// The lower-case letter of `code_point` in the scripts folded() knows.
std::uint32_t lower_case(std::uint32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c == 0x130 || c == 0x131) return 'i';  // Turkish's dotted and dotless i as one
  if (c >= 0x100 && c <= 0x17F && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Pairs of capital and small letters, the capital even but in the run
    // from U+0139 to U+0148 and from U+0179 on, where it is odd.
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if (c == 0x178) return 0xFF;
    return (c % 2 == 1) == odd_capitals ? c + 1 : c;
  }
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c == 0x3C2) return 0x3C3;  // a final sigma is a sigma
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x490 && c <= 0x4BF) return c % 2 == 0 ? c + 1 : c;  // Ukrainian Ґ among them
  return c;
}

// Appends the UTF-8 of `c`, a letter lower_case() made: all are below U+0800.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  out += static_cast<char>(0xC0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string folded(std::string_view text) {
  std::string out;
  Utf8Decoder decoder;
  std::uint32_t code_point = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int step = utf8_next_code_point(decoder, static_cast<std::uint8_t>(text[i]), code_point);
    if (step < 0) return std::string(text);
    if (step == 0) continue;
    const std::uint32_t lower_point = lower_case(code_point);
    if (lower_point == code_point) {
      out.append(text.substr(start, i + 1 - start));
    } else {
      append_utf8(out, lower_point);
    }
    start = i + 1;
  }
  return start == text.size() ? out : std::string(text);
}

}  // namespace spreadsheet

namespace {

// The byte of Windows-1252 whose character is `code_point`, for the characters
// it has in place of the C1 controls.
std::optional<std::uint8_t> windows_1252_byte(std::uint32_t code_point) {
  static constexpr std::uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  constexpr std::uint32_t kLatin1End = 0x100;
  if (code_point < kLatin1End) return static_cast<std::uint8_t>(code_point);
  for (std::uint8_t i = 0; i < 32; ++i) {
    if (kHigh[i] == code_point) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

bool looks_double_encoded(const std::string& text) {
  Utf8Decoder outer, inner;
  std::uint32_t code_point = 0, inner_point = 0;
  for (char c : text) {
    const int step = utf8_next_code_point(outer, static_cast<std::uint8_t>(c), code_point);
    if (step < 0) return false;
    if (step == 0) continue;
    const std::optional<std::uint8_t> byte = windows_1252_byte(code_point);
    if (!byte) {
      inner = Utf8Decoder{};
      continue;
    }
    int inner_step = utf8_next_code_point(inner, *byte, inner_point);
    // A byte that breaks a sequence may begin the next one.
    if (inner_step < 0) inner_step = utf8_next_code_point(inner, *byte, inner_point);
    if (inner_step == 1 && inner_point >= 0x80) return true;
  }
  return false;
}

}  // namespace tambrix::csv
