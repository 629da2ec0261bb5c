// Dates and times as spreadsheets read them: numbers in any order of day,
// month and year, months by name, clock times and durations, and a time
// written back as a fraction of a day.
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/spreadsheet.h"

namespace tambrix::csv::spreadsheet {

namespace {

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

}  // namespace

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

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr double kSecondTolerance = 0.5;  // a fraction of a day written to 9 digits is within a thousandth of one

}  // namespace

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

}  // namespace tambrix::csv::spreadsheet
