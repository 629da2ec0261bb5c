// Numbers as spreadsheets read and write them: signs and currency signs
// around the digits, thousands separators, exponents, percents, fractions, and
// a double's rounding.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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
std::string_view number_body(std::string_view text, bool& negative) {
  negative = false;
  text = trim_blanks(text);
  const bool signed_outside = take_sign(text, negative);
  if (take_currency_sign(text) && !signed_outside) take_sign(text, negative);
  return text;
}

// A spreadsheet never writes a number with leading zeros:
// "0300" for "300" is typed.
bool has_leading_zero(std::string_view body) { return body.size() >= 2 && body[0] == '0' && is_digit(body[1]); }

constexpr std::size_t kThousandsGroup = 3;
constexpr long kLargestExponent = 100000;  // read no further: no double reaches it

// Reads the digits of a number: thousands separators between groups of three, a
// decimal point, an exponent with or without a sign, a percent sign.
std::optional<Decimal> read_unsigned(std::string_view text) {
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.remove_suffix(1);
  }
  std::size_t at = 0;
  std::string digits;
  std::size_t group = 0;  // digits since the last thousands separator
  bool separated = false;
  for (; at < text.size() && (is_digit(text[at]) || text[at] == ','); ++at) {
    if (text[at] == ',') {
      if (digits.empty() || (separated && group != kThousandsGroup)) return std::nullopt;
      separated = true;
      group = 0;
    } else {
      digits += text[at];
      ++group;
    }
  }
  if (separated && group != kThousandsGroup) return std::nullopt;
  long exponent = 0;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && is_digit(text[at]); ++at) {
      digits += text[at];
      --exponent;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool minus = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) minus = text[at++] == '-';
    long written = 0;
    const std::size_t start = at;
    for (; at < text.size() && is_digit(text[at]) && written < kLargestExponent; ++at) {
      written = written * 10 + (text[at] - '0');
    }
    if (at == start) return std::nullopt;
    exponent += minus ? -written : written;
  }
  if (at != text.size()) return std::nullopt;
  if (percent) exponent -= 2;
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
}  // namespace

// Reads `text` as a spreadsheet reads a number; `leading_zero` tells whether
// its digits begin with a zero that another digit follows.
std::optional<Decimal> read_number(std::string_view text, bool* leading_zero) {
  bool negative = false;
  const std::string_view body = number_body(text, negative);
  if (leading_zero != nullptr) *leading_zero = has_leading_zero(body);
  std::optional<Decimal> number = read_unsigned(body);
  if (number && !number->digits.empty()) number->negative = negative;
  return number;
}

namespace {

// Spreadsheets keep a number as a double: one of more than 15 significant
// digits comes back rounded, to 17 digits at most.
constexpr std::size_t kKeptDigits = 15;
constexpr std::size_t kDoubleDigits = 17;

// Whether `rounded` is `exact` rounded to fewer significant digits, a carry
// included (9999999999999999 as 1E+16).
bool rounded_from(const Decimal& exact, const Decimal& rounded) {
  if (exact.negative != rounded.negative || exact.digits.size() <= kKeptDigits ||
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

constexpr double kFractionTolerance = 1e-9;  // of the value: what a double written to 15 digits keeps

// The same number written otherwise: another spelling, a currency sign or
// blanks dropped, rounded to a double.
bool same_number(const std::string& stored, const std::string& text) {
  bool leading_zero = false;
  const std::optional<Decimal> after = read_number(text, &leading_zero);
  if (!after || leading_zero) return false;
  if (const std::optional<Decimal> before = read_number(stored)) {
    return *before == *after || rounded_from(*before, *after);
  }
  if (const std::optional<double> fraction = read_fraction(stored)) {
    const double value = value_of(*after);
    const double difference = value > *fraction ? value - *fraction : *fraction - value;
    return difference <= kFractionTolerance * *fraction;
  }
  return false;
}

}  // namespace tambrix::csv::spreadsheet
