// What a spreadsheet opened with its defaults, or a data tool, does to the
// cells of an export before saving it again: it reads whatever looks like a
// number, a date, a truth value, a formula or a missing value as one, and
// writes the value back its own way. Every rule here looks at one cell and
// costs time in proportion to its length.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

constexpr char kBlank = ' ';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are the same ASCII text but for the case of letters.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// `text` without the blanks at either end.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == kBlank) text.remove_prefix(1);
  while (!text.empty() && text.back() == kBlank) text.remove_suffix(1);
  return text;
}

// The code point that the whole of `bytes` spells in UTF-8; nullopt
// when it is not exactly one.
std::optional<std::uint32_t> one_code_point(std::string_view bytes) {
  Utf8Decoder decoder;
  std::uint32_t code_point = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int step = utf8_next_code_point(decoder, static_cast<std::uint8_t>(bytes[i]), code_point);
    if (step < 0 || (step == 1) != (i + 1 == bytes.size())) return std::nullopt;
  }
  return bytes.empty() ? std::nullopt : std::optional<std::uint32_t>(code_point);
}

// ---- Numbers -------------------------------------------------------------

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
constexpr std::size_t kLongestUtf8 = 4;  // bytes of one character

bool is_currency_sign(std::string_view bytes) {
  const std::optional<std::uint32_t> code_point = one_code_point(bytes);
  if (!code_point) return false;
  for (const CodePointRange& range : kCurrencySigns) {
    if (*code_point >= range.first && *code_point <= range.last) return true;
  }
  return false;
}

// The length in bytes of the character that ends `text` (that begins it, for
// the other), 0 for an empty text.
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

// A number as exact decimal digits: digits * 10^exponent, without leading or
// trailing zeros ("" for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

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

// Reads `text` as a spreadsheet reads a number; `leading_zero` tells whether
// its digits begin with a zero that another digit follows.
std::optional<Decimal> read_number(std::string_view text, bool* leading_zero = nullptr) {
  bool negative = false;
  const std::string_view body = number_body(text, negative);
  if (leading_zero != nullptr) *leading_zero = has_leading_zero(body);
  std::optional<Decimal> number = read_unsigned(body);
  if (number && !number->digits.empty()) number->negative = negative;
  return number;
}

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

// ---- Dates and times -----------------------------------------------------

constexpr int kUnwritten = -1;  // a part of a date or time that the text leaves out

// One way to read a text as a date, a time or both.
struct DateTime {
  int year = kUnwritten, month = kUnwritten, day = kUnwritten;
  double seconds = 0;               // into the day, or of the duration; 0 without a time
  std::size_t fraction_digits = 0;  // written after the seconds' point
};

// The ways a text reads as a date or time. `shaped` says that it has the form
// of one, whether or not its numbers are in range: "12:34:75" and "2/30" have
// the form, and no reading.
struct DateReadings {
  bool shaped = false;
  std::vector<DateTime> readings;
};

constexpr int kMonths = 12;
constexpr int kDaysInMonth[kMonths] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // February in a leap year

// Whether a day `day` of month `month` exists in some year;
// `year` is not looked at.
bool is_calendar_date(int month, int day) {
  return month >= 1 && month <= kMonths && day >= 1 && day <= kDaysInMonth[month - 1];
}

// The number of the month `word` names, in full or by its usual abbreviation
// ("Jan", "Sept"), in any case; 0 if it names none. Other beginnings of a name
// ("Janu") are not months to a spreadsheet.
int month_number(std::string_view word) {
  static constexpr std::string_view kNames[kMonths] = {"january",   "february", "march",    "april",
                                                       "may",       "june",     "july",     "august",
                                                       "september", "october",  "november", "december"};
  constexpr std::size_t kAbbreviation = 3;
  for (int m = 0; m < kMonths; ++m) {
    if (same_letters(word, kNames[m]) || same_letters(word, kNames[m].substr(0, kAbbreviation))) return m + 1;
  }
  return same_letters(word, "sept") ? 9 : 0;
}

// Whether `word` is AM or PM in any case; `pm` tells which.
bool is_meridiem(std::string_view word, bool& pm) {
  pm = same_letters(word, "pm");
  return pm || same_letters(word, "am");
}

// The length of the run of digits at `at`.
std::size_t digit_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

// A run of 1 to 4 digits, a part of a date or a minute, as a number.
int digits_value(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// A run of digits of any length as a number, near enough for hours
// and fractions of a second.
double digits_as_double(std::string_view digits) { return std::strtod(std::string(digits).c_str(), nullptr); }

constexpr std::size_t kYearDigits = 4;  // a date part of this many digits is its year
constexpr std::size_t kDayDigits = 2;   // and a day or a month has at most this many
constexpr int kSecondsPerMinute = 60, kMinutesPerHour = 60, kHoursPerDay = 24, kHoursOnClock = 12;
constexpr std::size_t kClockDigits = 2;  // of minutes and seconds, and of the hour of a clock

// Reads a minute or second: one or two digits at `at`, below 60. Returns -1 for
// none, 60 for one out of range.
int read_sixtieth(std::string_view text, std::size_t& at) {
  const std::size_t length = digit_run(text, at);
  if (length == 0 || length > kClockDigits) return -1;
  const int value = digits_value(text.substr(at, length));
  at += length;
  return value < kSecondsPerMinute ? value : kSecondsPerMinute;
}

// Reads a time: "12:30", "5:05:30.5", "1:05 pm", "5 PM", "5PM"; hours past
// 23 as a duration ("36:00") when no date stands before it (`after_date`)
// and no AM or PM after it.
DateReadings read_time(std::string_view text, bool after_date) {
  DateReadings result;
  std::size_t at = digit_run(text, 0);
  const std::string_view hours = text.substr(0, at);
  double hour = digits_as_double(hours);
  int minute = 0, second = 0;
  DateTime when;
  bool clock = false;  // minutes written
  if (at < text.size() && text[at] == ':') {
    clock = true;
    minute = read_sixtieth(text, ++at);
    if (minute < 0) return result;
    if (at < text.size() && text[at] == ':') {
      second = read_sixtieth(text, ++at);
      if (second < 0) return result;
      if (at < text.size() && text[at] == '.') {  // Gnumeric takes "12:30:00." too
        when.fraction_digits = digit_run(text, ++at);
        when.seconds = digits_as_double("0." + std::string(text.substr(at, when.fraction_digits)));
        at += when.fraction_digits;
      }
    }
  }
  bool meridiem = false, pm = false;
  const std::size_t word = at < text.size() && text[at] == kBlank ? at + 1 : at;
  if (word + 2 == text.size() && is_meridiem(text.substr(word), pm)) {
    meridiem = true;
    at = text.size();
  }
  if (hours.empty() || at != text.size() || (!clock && !meridiem)) return result;
  result.shaped = true;
  if (minute >= kSecondsPerMinute || second >= kSecondsPerMinute) return result;
  if (meridiem) {
    if (hour < 1 || hour > kHoursOnClock || hours.size() > kClockDigits) return result;
    hour = static_cast<int>(hour) % kHoursOnClock + (pm ? kHoursOnClock : 0);
  } else if (after_date && (hour >= kHoursPerDay || hours.size() > kClockDigits)) {
    return result;
  }
  when.seconds += (hour * kMinutesPerHour + minute) * kSecondsPerMinute + second;
  result.readings.push_back(when);
  return result;
}

// Reads a date of numbers: two or three of them with one of / - . between them
// ("1/2", "1.2.2026", "2026-01-02"), in each of the usual orders,
// year-month-day, day-month-year and month-day-year; a year of four digits and
// a month is the first of that month. A blank is no separator here.
DateReadings read_numeric_date(std::string_view text) {
  DateReadings result;
  std::string_view parts[3];
  std::size_t count = 0, at = 0;
  char separator = 0;
  for (;;) {
    const std::size_t length = digit_run(text, at);
    if (length == 0 || length > kYearDigits) return result;
    parts[count++] = text.substr(at, length);
    at += length;
    if (at == text.size()) break;
    if (count == std::size(parts) || (separator != 0 && text[at] != separator)) return result;
    separator = text[at++];
    if (separator != '/' && separator != '-' && separator != '.') return result;
  }
  if (count < 2) return result;
  result.shaped = true;
  const auto add = [&](std::string_view year, std::string_view month, std::string_view day) {
    if (month.size() > kDayDigits || day.size() > kDayDigits) return;
    DateTime when;
    when.year = year.empty() ? kUnwritten : digits_value(year);
    when.month = digits_value(month);
    when.day = digits_value(day);
    if (is_calendar_date(when.month, when.day)) result.readings.push_back(when);
  };
  if (count == 3) {
    add(parts[0], parts[1], parts[2]);
    add(parts[2], parts[1], parts[0]);
    add(parts[2], parts[0], parts[1]);
    return result;
  }
  add({}, parts[0], parts[1]);
  add({}, parts[1], parts[0]);
  if (parts[0].size() == kYearDigits) add(parts[0], parts[1], "1");
  if (parts[1].size() == kYearDigits) add(parts[1], parts[0], "1");
  return result;
}

// Reads a date with its month by name: "Mar 5", "5-Mar", "5 Mar 2026", "Jan 5,
// 2026", "Mar 2026" (the first of the month). Of two numbers the year is the
// one of four digits, else the second.
DateReadings read_named_date(std::string_view text) {
  DateReadings result;
  int month = 0;
  std::string_view numbers[2];
  std::size_t count = 0, at = 0;
  while (at < text.size()) {
    if (at > 0) {  // a separator between items: a comma, one of blank - / ., or a comma and one of those
      const std::size_t start = at;
      if (text[at] == ',') ++at;
      if (at < text.size() && std::string_view(" -/.").find(text[at]) != std::string_view::npos) ++at;
      if (at == start || at == text.size()) return result;
    }
    const std::size_t digits = digit_run(text, at);
    if (digits > 0) {
      if (count == std::size(numbers) || digits > kYearDigits) return result;
      numbers[count++] = text.substr(at, digits);
      at += digits;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_letter(text[end])) ++end;
    if (end == at || month != 0) return result;
    month = month_number(text.substr(at, end - at));
    if (month == 0) return result;
    at = end;
  }
  if (month == 0 || count == 0) return result;
  result.shaped = true;
  std::string_view day = numbers[0], year = count == 2 ? numbers[1] : std::string_view{};
  if (day.size() == kYearDigits) std::swap(day, year);
  if (count == 1 && day.empty()) day = "1";
  if (day.size() > kDayDigits) return result;
  DateTime when;
  when.month = month;
  when.day = digits_value(day);
  when.year = year.empty() ? kUnwritten : digits_value(year);
  if (is_calendar_date(when.month, when.day)) result.readings.push_back(when);
  return result;
}

DateReadings read_date(std::string_view text) {
  for (char c : text) {
    if (is_letter(c)) return read_named_date(text);
  }
  return read_numeric_date(text);
}

// Where the time in `text` begins: at the hour before the first colon, or
// before a closing AM or PM; npos when the text holds no time.
std::size_t time_start(std::string_view text) {
  std::size_t end = text.find(':');
  if (end == std::string_view::npos) {
    bool pm = false;
    if (text.size() < 3 || !is_meridiem(text.substr(text.size() - 2), pm)) return std::string_view::npos;
    end = text.size() - 2;
    if (text[end - 1] == kBlank) --end;
  }
  std::size_t start = end;
  while (start > 0 && is_digit(text[start - 1])) --start;
  return start;
}

// Reads `text` as a date, a time, or a date, a blank and a time.
DateReadings read_date_time(std::string_view text) {
  const std::size_t start = time_start(text);
  if (start == std::string_view::npos) return read_date(text);
  if (start == 0) return read_time(text, false);
  DateReadings result;
  if (start < 2 || text[start - 1] != kBlank) return result;
  const DateReadings date = read_date(text.substr(0, start - 1));
  const DateReadings time = read_time(text.substr(start), true);
  result.shaped = date.shaped && time.shaped;
  if (time.readings.empty()) return result;
  for (DateTime when : date.readings) {
    const DateTime& clock = time.readings.front();
    when.seconds = clock.seconds;
    when.fraction_digits = clock.fraction_digits;
    result.readings.push_back(when);
  }
  return result;
}

constexpr int kCentury = 100;
constexpr double kSecondEpsilon = 1e-9;     // what two readings of the same time may differ by,
constexpr double kRelativeEpsilon = 1e-14;  // and that much of a long duration's seconds

// Whether the time of day (or duration) of `text` is that of `stored`, as far
// as the text shows the seconds: one that shows fewer digits of them has them
// rounded or cut ("12:34:56.5678" as 12:34:56.568).
bool same_time(const DateTime& stored, const DateTime& text) {
  double unit = 0;
  if (text.fraction_digits < stored.fraction_digits) {
    unit = 1;
    for (std::size_t i = 0; i < text.fraction_digits; ++i) unit /= 10;
  }
  const double difference =
      stored.seconds > text.seconds ? stored.seconds - text.seconds : text.seconds - stored.seconds;
  return difference < unit + kSecondEpsilon + kRelativeEpsilon * stored.seconds;
}

// Whether `text` tells the moment `stored` tells: a year left out matches any
// year, a year of two digits the same year in any century; a time left out is
// midnight. A time alone (no month) is never a date.
bool same_moment(const DateTime& stored, const DateTime& text) {
  const bool same_year =
      stored.year == kUnwritten || text.year == kUnwritten || stored.year % kCentury == text.year % kCentury;
  return same_year && stored.month == text.month && stored.day == text.day && same_time(stored, text);
}

// Whether a spreadsheet could read `text` as a date in some form the readers
// above do not know: digits and a month's name, with the separators of dates
// and times and AM or PM between them.
bool could_be_date(std::string_view text) {
  bool digit = false, month = false;
  for (std::size_t at = 0; at < text.size();) {
    if (is_digit(text[at])) {
      digit = true;
      ++at;
    } else if (is_letter(text[at])) {
      std::size_t end = at;
      while (end < text.size() && is_letter(text[end])) ++end;
      const std::string_view word = text.substr(at, end - at);
      bool pm = false;
      if (month_number(word) != 0) {
        month = true;
      } else if (!is_meridiem(word, pm)) {
        return false;
      }
      at = end;
    } else if (std::string_view("/-.:, ").find(text[at]) != std::string_view::npos) {
      ++at;
    } else {
      return false;
    }
  }
  return digit && month;
}

// A date or time that `stored` was read as, in any of its readings: "1.2.2026"
// as 2026/01/02, "5 PM" as 17:00:00, "1/2" as 2-Jan. A stored text in the form
// of a date that is none ("12:34:75") is not read as one.
bool new_date(const std::string& stored, const std::string& text) {
  const DateReadings after = read_date_time(text);
  if (after.readings.empty()) return false;
  const DateReadings before = read_date_time(stored);
  if (!before.shaped) return could_be_date(stored);
  for (const DateTime& old_reading : before.readings) {
    for (const DateTime& new_reading : after.readings) {
      if (same_moment(old_reading, new_reading)) return true;
    }
  }
  return false;
}

constexpr double kSecondsPerDay = 86400;
constexpr double kSecondTolerance = 0.5;  // a fraction of a day written to 9 digits is within a thousandth of one

// A time of day or a duration that `stored` is, written as the days it is
// ("12:30" as 0.520833333, "36:00" as 1.5).
bool time_as_day_fraction(const std::string& stored, const std::string& text) {
  const std::optional<Decimal> number = read_number(text);
  if (!number || number->negative) return false;
  const DateReadings before = read_date_time(stored);
  if (before.readings.empty() || before.readings.front().month != kUnwritten) return false;
  const double seconds = before.readings.front().seconds;
  const double difference = value_of(*number) * kSecondsPerDay - seconds;
  const double tolerance = kSecondTolerance + kRelativeEpsilon * seconds;
  return difference < tolerance && -difference < tolerance;
}

// ---- Formulas, error values, truth values, missing values ----------------

// Error values as spreadsheets write them; LibreOffice's own are "Err:" and a
// code of three digits from 501.
constexpr std::string_view kErrorValues[] = {"#NAME?", "#VALUE!", "#REF!", "#DIV/0!", "#N/A", "#NUM!", "#NULL!"};
constexpr std::string_view kErrorCodePrefix = "Err:5";
constexpr std::size_t kErrorCodeLength = 7;

bool is_error_value(std::string_view text) {
  for (std::string_view error : kErrorValues) {
    if (text == error) return true;
  }
  return text.size() == kErrorCodeLength && text.substr(0, kErrorCodePrefix.size()) == kErrorCodePrefix &&
         digit_run(text, kErrorCodePrefix.size()) == kErrorCodeLength - kErrorCodePrefix.size();
}

// A formula as a spreadsheet's result never begins: = or +.
bool starts_formula(std::string_view text) { return !text.empty() && (text[0] == '=' || text[0] == '+'); }

// Whether `text` calls a function the way Lotus did and Excel
// still takes it: "@SUM(1,2)".
bool is_at_function(std::string_view text) {
  std::size_t at = 1;
  while (at < text.size() && (is_letter(text[at]) || is_digit(text[at]) || text[at] == '.' || text[at] == '_')) ++at;
  return text.size() > 1 && text[0] == '@' && at > 1 && at < text.size() && text[at] == '(';
}

bool is_truth_value(std::string_view text) { return text == "TRUE" || text == "FALSE"; }

// What running `stored` as a formula could give: any value for one beginning
// with = or + or a function called with @; a number or a truth value for a
// minus before what is not a number itself ("-1+1" as 0), since a name such as
// "-=Dark Realm=-" runs to an error value.
bool formula_result(const std::string& stored, const std::string& text) {
  if (starts_formula(stored) || is_at_function(stored)) return !starts_formula(text);
  if (stored.empty() || stored[0] != '-' || read_number(stored)) return false;
  return read_number(text).has_value() || is_truth_value(text);
}

// The same truth value: spreadsheets write TRUE and FALSE in capitals,
// whatever the case typed.
bool same_truth_value(const std::string& stored, const std::string& text) {
  return (text == "TRUE" && same_letters(stored, "true")) || (text == "FALSE" && same_letters(stored, "false"));
}

// A text that begins with an apostrophe, which Gnumeric takes as the mark of a
// text and drops (a lone "'" comes back as an empty cell).
bool dropped_apostrophe(const std::string& stored, const std::string& text) {
  return !stored.empty() && stored[0] == '\'' && std::string_view(stored).substr(1) == text;
}

// The texts that pandas' read_csv takes as missing by
// default, as they are written.
constexpr std::string_view kPandasMissing[] = {"#N/A", "#N/A N/A", "#NA",     "-1.#IND", "-1.#QNAN", "-NaN",
                                               "-nan", "1.#IND",   "1.#QNAN", "<NA>",    "N/A",      "NA",
                                               "NULL", "NaN",      "None",    "n/a",     "nan",      "null"};
// The texts that csvkit takes as missing by default, in any
// case and with blanks around.
constexpr std::string_view kCsvkitMissing[] = {"na", "n/a", "none", "null", "."};

// An empty cell where data tools read the stored text as a missing
// value and wrote nothing.
bool read_as_missing(const std::string& stored, const std::string& text) {
  if (!text.empty()) return false;
  for (std::string_view word : kPandasMissing) {
    if (stored == word) return true;
  }
  for (std::string_view word : kCsvkitMissing) {
    if (same_letters(trim_blanks(stored), word)) return true;
  }
  return false;
}

// ---- Text that went through a wrong character set ------------------------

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

const char* spreadsheet_rewrite(const std::string& stored, const std::string& text) {
  if (is_error_value(text)) return "a spreadsheet's error value";
  if (read_as_missing(stored, text)) {
    return "a data tool's missing value; pandas keeps the text with keep_default_na=False, csvkit with --blanks";
  }
  if (dropped_apostrophe(stored, text)) return "its leading apostrophe dropped";
  if (formula_result(stored, text)) return "the result of running it as a formula";
  if (same_number(stored, text)) return "the same number written otherwise";
  if (same_truth_value(stored, text)) return "the same truth value written otherwise";
  if (new_date(stored, text)) return "read as a date or time";
  if (time_as_day_fraction(stored, text)) return "a time written as a fraction of a day";
  return nullptr;
}

}  // namespace tambrix::csv
