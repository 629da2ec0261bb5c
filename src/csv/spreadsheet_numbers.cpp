// Numbers as spreadsheets read and write them: signs and currency signs
// around the digits, thousands separators, exponents, percents, fractions, and
// a double's rounding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/locale_table.h"
#include "csv/spreadsheet.h"

namespace tambrix::csv::spreadsheet {

namespace {

// The currency signs, Unicode's category Sc, as ranges of code points.
struct CodePointRange {
  std::uint32_t first, last;
};
constexpr CodePointRange kCurrencySigns[] = {
    {0x0024, 0x0024},   {0x00A2, 0x00A5},   {0x058F, 0x058F},   {0x060B, 0x060B}, {0x07FE, 0x07FF}, {0x09F2, 0x09F3},
    {0x09FB, 0x09FB},   {0x0AF1, 0x0AF1},   {0x0BF9, 0x0BF9},   {0x0E3F, 0x0E3F}, {0x17DB, 0x17DB}, {0x20A0, 0x20C0},
    {0xA838, 0xA838},   {0xFDFC, 0xFDFC},   {0xFE69, 0xFE69},   {0xFF04, 0xFF04}, {0xFFE0, 0xFFE1}, {0xFFE5, 0xFFE6},
    {0x11FDD, 0x11FE0}, {0x1E2FF, 0x1E2FF}, {0x1ECB0, 0x1ECB0},
};
bool is_currency_sign(std::string_view bytes) {
  const std::optional<std::uint32_t> code_point = one_code_point(bytes);
  if (!code_point) return false;
  for (const CodePointRange& range : kCurrencySigns) {
    if (*code_point >= range.first && *code_point <= range.last) return true;
  }
  return false;
}

// Takes a currency sign off either end of `text`, and a blank between it and
// the number ("£5", "5 €", "£ 5"). Returns whether there was one.
bool take_currency_sign(std::string_view& text) {
  const std::size_t front = first_character_length(text);
  if (is_currency_sign(text.substr(0, front))) {
    text.remove_prefix(front);
    if (!text.empty() && text.front() == kBlank) text.remove_prefix(1);
    return true;
  }
  const std::size_t back = last_character_length(text);
  if (is_currency_sign(text.substr(text.size() - back))) {
    text.remove_suffix(back);
    if (!text.empty() && text.back() == kBlank) text.remove_suffix(1);
    return true;
  }
  return false;
}

// Takes the sign off `text`: parentheses around it, a minus or plus before it,
// a minus after it. Returns whether there was one; `negative` tells which.
bool take_sign(std::string_view& text, bool& negative) {
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    negative = true;
    text = text.substr(1, text.size() - 2);
  } else if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  } else if (!text.empty() && text.back() == '-') {
    negative = true;
    text.remove_suffix(1);
  } else {
    return false;
  }
  return true;
}

// The digits of a number as a spreadsheet reads it, without what stands around
// them: blanks at either end (Calligra writes ` 5` for `$5`), a sign, a
// currency sign and a sign inside it ("$-5").
std::string_view number_body(std::string_view text, bool& negative, bool& currency) {
  negative = false;
  text = trim_blanks(text);
  const bool signed_outside = take_sign(text, negative);
  currency = take_currency_sign(text);
  if (currency && !signed_outside) take_sign(text, negative);
  return text;
}

// A spreadsheet never writes a number with leading zeros:
// "0300" for "300" is typed.
bool has_leading_zero(std::string_view body) { return body.size() >= 2 && body[0] == '0' && is_digit(body[1]); }

constexpr std::size_t kThousandsGroup = 3;
constexpr long kLargestExponent = 100000;  // read no further: no double reaches it

// The length of `mark` at `at` in `text`, 0 when it is not there. The blanks
// that group digits stand for each other: a spreadsheet writes one where
// another writes the next.
std::size_t mark_at(std::string_view text, std::size_t at, std::string_view mark) {
  if (mark.empty()) return 0;
  if (is_blank_mark(mark)) return blank_mark_at(text, at);
  return text.substr(at, mark.size()) == mark ? mark.size() : 0;
}

// Reads the digits before the decimal mark into `digits`: grouping marks
// between groups of three, or between any two digits when `loose`. Returns
// false when the grouping is not one.
bool read_whole_part(std::string_view text, std::size_t& at, const NumberMarks& marks, bool loose,
                     std::string& digits) {
  std::size_t group = 0;  // digits since the last grouping mark
  bool separated = false;
  while (at < text.size()) {
    if (is_digit(text[at])) {
      digits += text[at++];
      ++group;
      continue;
    }
    const std::size_t mark = mark_at(text, at, marks.grouping);
    if (mark == 0) break;
    if (digits.empty() || (!loose && separated && group != kThousandsGroup)) return false;
    if (loose && (at + mark >= text.size() || !is_digit(text[at + mark]))) return false;
    separated = true;
    group = 0;
    at += mark;
  }
  return loose || !separated || group == kThousandsGroup;
}

// Reads an exponent at `at` ("e3", "E+03", "E-2"), if there is one, into
// `exponent`; false for an "E" without digits.
bool read_exponent(std::string_view text, std::size_t& at, long& exponent) {
  if (at == text.size() || (text[at] != 'e' && text[at] != 'E')) return true;
  ++at;
  bool minus = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) minus = text[at++] == '-';
  long written = 0;
  const std::size_t start = at;
  for (; at < text.size() && is_digit(text[at]) && written < kLargestExponent; ++at) {
    written = written * 10 + (text[at] - '0');
  }
  exponent += minus ? -written : written;
  return at != start;
}

// `digits` * 10^`exponent` without leading and trailing zeros.
Decimal decimal_of(std::string digits, long exponent) {
  Decimal number;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return number;  // zero, of either sign
  digits.erase(0, first);
  const std::size_t last = digits.find_last_not_of('0');
  number.exponent = exponent + static_cast<long>(digits.size() - last - 1);
  digits.erase(last + 1);
  number.digits = digits;
  return number;
}

// Reads the digits of a number by `marks`: grouping marks between groups of
// three (anywhere between digits when `loose`, as data tools drop them), a
// decimal mark, an exponent with or without a sign, a percent sign with or
// without a blank before it.
std::optional<Decimal> read_unsigned(std::string_view text, const NumberMarks& marks, bool loose) {
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.remove_suffix(1);
    text.remove_suffix(blank_mark_before(text));
  }
  std::size_t at = 0;
  std::string digits;
  if (!read_whole_part(text, at, marks, loose, digits)) return std::nullopt;
  long exponent = 0;
  if (text.substr(at, marks.decimal.size()) == marks.decimal) {
    at += marks.decimal.size();
    while (at < text.size()) {
      if (is_digit(text[at])) {
        digits += text[at++];
        --exponent;
        continue;
      }
      // Some data tools drop a comma after the point too
      // ("1.234,56" as 1.23456).
      const std::size_t mark = loose ? mark_at(text, at, marks.grouping) : 0;
      if (mark == 0 || at + mark >= text.size() || !is_digit(text[at + mark])) break;
      at += mark;
    }
  }
  if (digits.empty() || !read_exponent(text, at, exponent) || at != text.size()) return std::nullopt;
  return decimal_of(digits, percent ? exponent - 2 : exponent);
}

// Each way of writing numbers of the locales, once: a decimal mark and a
// grouping mark (the blanks as one).
const std::vector<NumberMarks>& number_marks() {
  static const std::vector<NumberMarks> kMarks = [] {
    std::vector<NumberMarks> marks;
    for (const LocaleConventions& locale : kLocales) {
      for (std::string_view grouping : locale.grouping_marks) {
        const NumberMarks these{locale.decimal_mark, is_blank_mark(grouping) ? " " : grouping};
        if (std::find(marks.begin(), marks.end(), these) == marks.end()) marks.push_back(these);
      }
    }
    return marks;
  }();
  return kMarks;
}

}  // namespace

std::optional<Decimal> read_number(std::string_view text, const NumberMarks& marks, bool loose, bool* leading_zero) {
  bool negative = false, currency = false;
  const std::string_view body = number_body(text, negative, currency);
  if (leading_zero != nullptr) *leading_zero = has_leading_zero(body);
  // Data tools that drop grouping marks anywhere read no currency sign.
  if (loose && currency) return std::nullopt;
  std::optional<Decimal> number = read_unsigned(body, marks, loose);
  if (number && !number->digits.empty()) number->negative = negative;
  return number;
}

std::vector<Decimal> number_readings(std::string_view text, bool loose) {
  std::vector<Decimal> readings;
  for (const NumberMarks& marks : number_marks()) {
    for (const bool each : {false, true}) {
      if (each && !loose) continue;
      std::optional<Decimal> number = read_number(text, marks, each);
      if (number && std::find(readings.begin(), readings.end(), *number) == readings.end()) {
        readings.push_back(*number);
      }
    }
  }
  return readings;
}

bool has_number_reading(std::string_view text) { return !number_readings(text, false).empty(); }

namespace {

// Spreadsheets keep a number as a double: one of more than 15 significant
// digits comes back rounded, to 17 digits at most.
constexpr std::size_t kKeptDigits = 15;
constexpr std::size_t kDoubleDigits = 17;
constexpr std::size_t kGeneralDigits = 6;

// Whether `rounded` is `exact` rounded to fewer significant digits, a carry
// included (9999999999999999 as 1E+16), as a spreadsheet keeps a number of
// more than 15 digits.
// A cell in exponent form of at most six digits is a number's General form
// in xlsx ("00493012345678" as 4.93012E+11), whatever the digits stored.
bool rounded_from(const Decimal& exact, const Decimal& rounded, bool exponent_form) {
  const bool general = exponent_form && rounded.digits.size() <= kGeneralDigits;
  if (exact.negative != rounded.negative || (exact.digits.size() <= kKeptDigits && !general) ||
      rounded.digits.size() >= exact.digits.size() || rounded.digits.size() > kDoubleDigits || rounded.digits.empty()) {
    return false;
  }
  const std::size_t kept = rounded.digits.size();
  std::string digits = exact.digits.substr(0, kept);
  // The place of the first digit: digits.size() + exponent.
  long place = static_cast<long>(exact.digits.size()) + exact.exponent;
  if (exact.digits[kept] >= '5') {
    std::size_t i = kept;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      ++place;
    } else {
      ++digits[i - 1];
    }
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits == rounded.digits && place == static_cast<long>(rounded.digits.size()) + rounded.exponent;
}

constexpr std::size_t kFractionPartDigits = kKeptDigits;  // of each part of "1 1/2", all kept in a double

// A fraction such as "1 1/2" or "3/4", which Gnumeric reads as a number.
std::optional<double> read_fraction(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  std::size_t blank = text.find(kBlank);
  if (blank > slash) blank = std::string_view::npos;
  const auto all_digits = [](std::string_view part) {
    if (part.empty() || part.size() > kFractionPartDigits) return false;
    for (char c : part) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  const std::size_t top_start = blank == std::string_view::npos ? 0 : blank + 1;
  const std::string_view whole = text.substr(0, blank == std::string_view::npos ? 0 : blank);
  const std::string_view top = text.substr(top_start, slash - top_start);
  const std::string_view bottom = text.substr(slash + 1);
  if ((blank != std::string_view::npos && !all_digits(whole)) || !all_digits(top) || !all_digits(bottom)) {
    return std::nullopt;
  }
  const double divisor = std::strtod(std::string(bottom).c_str(), nullptr);
  if (divisor == 0) return std::nullopt;
  const double value = std::strtod(std::string(top).c_str(), nullptr) / divisor;
  return whole.empty() ? value : std::strtod(std::string(whole).c_str(), nullptr) + value;
}

}  // namespace

double value_of(const Decimal& number) {
  const std::string text = (number.negative ? "-" : "") + (number.digits.empty() ? "0" : number.digits) + "e" +
                           std::to_string(number.exponent);
  return std::strtod(text.c_str(), nullptr);
}

namespace {

constexpr double kFractionTolerance = 1e-9;  // of the value: what a double written to 15 digits keeps

// Whether `written` is `exact` as a double written out to more digits than a
// spreadsheet keeps ("3,14" as 3,1400000000000000001).
bool written_out(const Decimal& exact, const Decimal& written) {
  return written.digits.size() > kKeptDigits && exact.digits.size() <= kKeptDigits &&
         exact.negative == written.negative && value_of(exact) == value_of(written);
}

constexpr std::size_t kHexDigits = 13;  // of "0x1F": as many as a double keeps whole

// The value of a hexadecimal number written as "0x1F", which a data tool
// reads as 31.
std::optional<double> read_hex(std::string_view text) {
  if (text.size() < 3 || text.size() > kHexDigits + 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  double value = 0;
  for (char c : text.substr(2)) {
    const std::size_t digit = std::string_view("0123456789abcdef").find(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (digit == std::string_view::npos) return std::nullopt;
    value = value * 16 + static_cast<double>(digit);
  }
  return value;
}

// The value of a stored text that no locale writes as a number but a tool
// reads as one: a fraction ("1 1/2") or a hexadecimal number.
std::optional<double> read_other_number(const std::string& stored, double& tolerance) {
  tolerance = kFractionTolerance;
  if (std::optional<double> fraction = read_fraction(stored)) return fraction;
  tolerance = 0;
  return read_hex(stored);
}

bool is_not_a_number(std::string_view text) { return folded(text) == "nan"; }

}  // namespace

bool same_number(const std::string& stored, const std::string& text) {
  if (is_not_a_number(stored) && is_not_a_number(text)) return true;  // csvkit's NaN for nan
  std::vector<Decimal> after;
  for (const NumberMarks& marks : number_marks()) {
    bool leading_zero = false;
    std::optional<Decimal> number = read_number(text, marks, false, &leading_zero);
    if (leading_zero) return false;
    if (number) after.push_back(*number);
  }
  if (after.empty()) return false;
  const bool exponent_form = text.find_first_of("eE") != std::string::npos;
  const std::vector<Decimal> before = number_readings(stored, true);
  for (const Decimal& old_reading : before) {
    for (const Decimal& new_reading : after) {
      if (old_reading == new_reading || rounded_from(old_reading, new_reading, exponent_form) ||
          written_out(old_reading, new_reading)) {
        return true;
      }
    }
  }
  double tolerance = 0;
  const std::optional<double> other = before.empty() ? read_other_number(stored, tolerance) : std::nullopt;
  for (const Decimal& new_reading : after) {
    const double value = value_of(new_reading);
    if (other && (value > *other ? value - *other : *other - value) <= tolerance * *other) return true;
  }
  return false;
}

}  // namespace tambrix::csv::spreadsheet
