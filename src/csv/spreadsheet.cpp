// What a spreadsheet opened with its defaults does to the cells of an export
// before saving it again: it reads whatever looks like a number, a date, a
// truth value or a formula as one, and writes the value back its own way.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as exact decimal digits: digits * 10^exponent, without leading or
// trailing zeros ("" for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// Reads `text` as a spreadsheet reads a number: a sign before or after it or
// parentheses around it, a dollar sign, thousands separators between groups of
// three digits, a decimal point, an exponent, a percent sign.
std::optional<Decimal> read_number(std::string_view text) {
  Decimal number;
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    number.negative = true;
    text = text.substr(1, text.size() - 2);
  } else if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    number.negative = text.front() == '-';
    text.remove_prefix(1);
  } else if (!text.empty() && text.back() == '-') {
    number.negative = true;
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.remove_suffix(1);
  }
  std::size_t at = 0;
  std::string digits;
  std::size_t group = 0;  // digits since the last thousands separator
  bool separated = false;
  while (at < text.size() && (is_digit(text[at]) || text[at] == ',')) {
    if (text[at] == ',') {
      if (digits.empty() || (separated && group != 3)) return std::nullopt;
      separated = true;
      group = 0;
    } else {
      digits += text[at];
      ++group;
    }
    ++at;
  }
  if (separated && group != 3) return std::nullopt;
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
    for (; at < text.size() && is_digit(text[at]) && written < 100000; ++at) written = written * 10 + (text[at] - '0');
    if (at == start) return std::nullopt;
    exponent += minus ? -written : written;
  }
  if (at != text.size()) return std::nullopt;
  if (percent) exponent -= 2;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{};
  digits.erase(0, first);
  const std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<long>(digits.size() - last - 1);
  digits.erase(last + 1);
  number.digits = digits;
  number.exponent = exponent;
  return number;
}

// Spreadsheets keep a number as a double: one of more than 15 significant
// digits comes back rounded, to 17 digits at most.
constexpr std::size_t kKeptDigits = 15;
constexpr std::size_t kDoubleDigits = 17;

// Whether `rounded` is `exact` rounded to fewer significant digits.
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

// A fraction such as "1 1/2" or "3/4", which Gnumeric reads as a number.
std::optional<double> read_fraction(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  std::size_t blank = text.find(' ');
  if (blank > slash) blank = std::string_view::npos;
  const auto all_digits = [](std::string_view part) {
    if (part.empty() || part.size() > 9) return false;
    for (char c : part) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  const std::string_view whole = blank == std::string_view::npos ? std::string_view{} : text.substr(0, blank);
  const std::string_view top = text.substr(blank == std::string_view::npos ? 0 : blank + 1,
                                           slash - (blank == std::string_view::npos ? 0 : blank + 1));
  const std::string_view bottom = text.substr(slash + 1);
  if ((blank != std::string_view::npos && !all_digits(whole)) || !all_digits(top) || !all_digits(bottom)) {
    return std::nullopt;
  }
  const double divisor = std::strtod(std::string(bottom).c_str(), nullptr);
  if (divisor == 0) return std::nullopt;
  const double value = std::strtod(std::string(top).c_str(), nullptr) / divisor;
  return whole.empty() ? value : std::strtod(std::string(whole).c_str(), nullptr) + value;
}

double value_of(const Decimal& number) {
  const std::string text = (number.negative ? "-" : "") + (number.digits.empty() ? "0" : number.digits) + "e" +
                           std::to_string(number.exponent);
  return std::strtod(text.c_str(), nullptr);
}

// The same number written otherwise.
bool same_number(const std::string& stored, const std::string& text) {
  // A spreadsheet never writes a number with leading zeros:
  // "0300" for "300" is typed.
  const std::size_t digit = text.find_first_not_of("+-($");
  if (digit != std::string::npos && digit + 1 < text.size() && text[digit] == '0' && is_digit(text[digit + 1])) {
    return false;
  }
  const std::optional<Decimal> after = read_number(text);
  if (!after) return false;
  if (const std::optional<Decimal> before = read_number(stored)) {
    return *before == *after || rounded_from(*before, *after);
  }
  if (const std::optional<double> fraction = read_fraction(stored)) {
    const double value = value_of(*after);
    const double difference = value > *fraction ? value - *fraction : *fraction - value;
    return difference <= 1e-9 * (*fraction < 0 ? -*fraction : *fraction);
  }
  return false;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_month_name(std::string_view word) {
  static constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};
  if (word.size() < 3) return false;
  for (std::string_view month : kMonths) {
    if (word.size() <= month.size() && same_letters(word, month.substr(0, word.size()))) return true;
  }
  return same_letters(word, "sept");
}

// Whether a spreadsheet could read `text` as a date or a time: digits with the
// separators of dates and times between them, month names, AM or PM.
bool could_be_date(std::string_view text) {
  bool digit = false, separator_or_month = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (is_digit(c)) {
      digit = true;
      ++at;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      std::size_t end = at;
      while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
      const std::string_view word = text.substr(at, end - at);
      if (is_month_name(word)) {
        separator_or_month = true;
      } else if (!same_letters(word, "am") && !same_letters(word, "pm")) {
        return false;
      }
      at = end;
    } else if (std::string_view("/-.:, ").find(c) != std::string_view::npos) {
      separator_or_month = separator_or_month || c != ' ';
      ++at;
    } else {
      return false;
    }
  }
  return digit && separator_or_month;
}

// A date and time as spreadsheets write them; -1 for a part not written.
struct DateTime {
  int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
};

// Reads a run of 1 to `most` digits at `at`, or returns -1.
int read_digits(std::string_view text, std::size_t& at, std::size_t least, std::size_t most) {
  const std::size_t start = at;
  int value = 0;
  while (at < text.size() && at - start < most && is_digit(text[at])) value = value * 10 + (text[at++] - '0');
  return at - start >= least ? value : -1;
}

bool read_time(std::string_view text, std::size_t& at, DateTime& when) {
  when.hour = read_digits(text, at, 1, 2);
  if (when.hour < 0 || at >= text.size() || text[at] != ':') return false;
  ++at;
  when.minute = read_digits(text, at, 2, 2);
  if (when.minute < 0 || when.minute > 59) return false;
  if (at < text.size() && text[at] == ':') {
    ++at;
    when.second = read_digits(text, at, 2, 2);
    if (when.second < 0 || when.second > 59) return false;
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (read_digits(text, at, 1, 9) < 0) return false;
    }
  }
  int hour_limit = 23;
  if (at + 3 == text.size() && text[at] == ' ' &&
      (same_letters(text.substr(at + 1), "am") || same_letters(text.substr(at + 1), "pm"))) {
    at += 3;
    hour_limit = 12;
  }
  return when.hour <= hour_limit;
}

// Reads the date forms spreadsheets write: 2026/01/02, 2026-01-02,
// 01/02/26, 02.01.2026, 2-Jan-2026.
bool read_date(std::string_view text, std::size_t& at, DateTime& when) {
  const std::size_t start = at;
  const int first = read_digits(text, at, 1, 4);
  if (first < 0 || at >= text.size()) return false;
  const char separator = text[at];
  const bool long_first = at - start == 4;
  ++at;
  if (separator == '-' && !long_first && at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) {
    std::size_t end = at;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    if (!is_month_name(text.substr(at, end - at)) || end >= text.size() || text[end] != '-') return false;
    at = end + 1;
    when.day = first;
    when.month = -1;  // by name: not compared
    when.year = read_digits(text, at, 2, 4);
    return when.year >= 0 && first >= 1 && first <= 31;
  }
  if (separator != '/' && separator != '-' && separator != '.') return false;
  const int second = read_digits(text, at, 1, 2);
  if (second < 0 || at >= text.size() || text[at] != separator) return false;
  ++at;
  const std::size_t third_start = at;
  const int third = read_digits(text, at, 1, 4);
  if (third < 0) return false;
  if (long_first) {
    when = {first, second, third};
  } else if (separator == '/' && at - third_start >= 2) {
    when = {third, first, second};  // month first
  } else if (separator == '.' && at - third_start >= 2) {
    when = {third, second, first};
  } else {
    return false;
  }
  return when.month >= 1 && when.month <= 12 && when.day >= 1 && when.day <= 31;
}

std::optional<DateTime> read_date_time(std::string_view text) {
  DateTime when;
  std::size_t at = 0;
  DateTime date;
  if (read_date(text, at, date)) {
    when = date;
    if (at == text.size()) return when;
    if (text[at] != ' ') return std::nullopt;
    ++at;
  } else {
    at = 0;
  }
  DateTime time;
  if (!read_time(text, at, time) || at != text.size()) return std::nullopt;
  when.hour = time.hour;
  when.minute = time.minute;
  when.second = time.second;
  return when;
}

// Parts not written, on either side, match anything.
bool same_part(int a, int b, int modulo = 0) {
  if (a < 0 || b < 0) return true;
  return modulo == 0 ? a == b : a % modulo == b % modulo;
}

// A date or time that `stored` was not: the stored text was not written
// as one, or as another one.
bool new_date(const std::string& stored, const std::string& text) {
  const std::optional<DateTime> after = read_date_time(text);
  if (!after || !could_be_date(stored)) return false;
  const std::optional<DateTime> before = read_date_time(stored);
  if (!before) return true;
  // A year of two digits, and an hour on the 12-hour clock, as some
  // spreadsheets write them.
  return same_part(before->year, after->year, 100) && same_part(before->month, after->month) &&
         same_part(before->day, after->day) && same_part(before->hour, after->hour, 12) &&
         same_part(before->minute, after->minute) && same_part(before->second, after->second);
}

bool is_error_value(const std::string& text) {
  static constexpr std::string_view kErrors[] = {"#NAME?", "#VALUE!", "#REF!", "#DIV/0!", "#N/A", "#NUM!", "#NULL!"};
  for (std::string_view error : kErrors) {
    if (text == error) return true;
  }
  std::size_t at = 4;
  return text.rfind("Err:", 0) == 0 && read_digits(text, at, 3, 3) >= 0 && at == text.size();
}

bool starts_formula(const std::string& text) { return !text.empty() && (text[0] == '=' || text[0] == '+'); }

bool same_truth_value(const std::string& stored, const std::string& text) {
  return (same_letters(stored, "true") && same_letters(text, "true")) ||
         (same_letters(stored, "false") && same_letters(text, "false"));
}

}  // namespace

const char* spreadsheet_rewrite(const std::string& stored, const std::string& text) {
  if (is_error_value(text)) return "a spreadsheet's error value";
  if (starts_formula(stored) && !starts_formula(text)) return "the result of running it as a formula";
  if (same_number(stored, text)) return "the same number written otherwise";
  if (same_truth_value(stored, text)) return "the same truth value written otherwise";
  if (new_date(stored, text)) return "read as a date or time";
  return nullptr;
}

}  // namespace tambrix::csv
