// Dates and times as spreadsheets read them: numbers in any order of day,
// month and year, months by name, clock times and durations, and a time
// written back as a fraction of a day.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/locale_table.h"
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

constexpr int kDaysInMonth[kMonths] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // February in a leap year

// Whether a day `day` of month `month` exists in some year;
// `year` is not looked at.
bool is_calendar_date(int month, int day) {
  return month >= 1 && month <= kMonths && day >= 1 && day <= kDaysInMonth[month - 1];
}

using MonthMask = std::uint16_t;  // bit m - 1 for month m

// A byte of a word: an ASCII letter, or a byte of a character past ASCII,
// where the letters of the locales' month names are.
bool is_word_byte(char c) { return is_letter(c) || static_cast<unsigned char>(c) >= 0x80; }

// The months `word` names in some locale, in full or by its abbreviation
// ("Jan", "Sept", "janv", "Mär"), in any case; 0 if it names none. Other
// beginnings of a name ("Janu") are not months to a spreadsheet.
MonthMask month_mask(std::string_view word) {
  const std::string key = folded(word);
  const auto found = std::lower_bound(kMonthWords.begin(), kMonthWords.end(), key,
                                      [](const MonthWord& entry, const std::string& k) { return entry.word < k; });
  return found != kMonthWords.end() && found->word == key ? found->months : 0;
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
// The separators of the locales' dates of numbers ("." "/" "-" ". "), the
// longest first, and the orders of their parts ("dmy" "mdy" "ymd").
const std::vector<std::string_view>& date_separators() {
  static const std::vector<std::string_view> kSeparators = [] {
    std::vector<std::string_view> separators;
    for (const LocaleConventions& locale : kLocales) {
      const std::string_view separator = locale.date_separator;
      const bool numeric = !separator.empty() && separator.size() <= 2 &&
                           std::string_view("./-").find(separator[0]) != std::string_view::npos &&
                           (separator.size() == 1 || separator[1] == kBlank);
      if (numeric && std::find(separators.begin(), separators.end(), separator) == separators.end()) {
        separators.push_back(separator);
      }
    }
    std::sort(separators.begin(), separators.end(), [](auto a, auto b) { return a.size() > b.size(); });
    return separators;
  }();
  return kSeparators;
}

const std::vector<std::string_view>& date_orders() {
  static const std::vector<std::string_view> kOrders = [] {
    std::vector<std::string_view> orders;
    for (const LocaleConventions& locale : kLocales) {
      if (std::find(orders.begin(), orders.end(), locale.date_order) == orders.end()) {
        orders.push_back(locale.date_order);
      }
    }
    return orders;
  }();
  return kOrders;
}

// Splits a date of numbers into its two or three parts, one separator
// throughout, and a point after the last when the separator is one ("5.1.",
// "2027. 01. 05."). Returns the number of parts, 0 for no such date.
std::size_t date_parts(std::string_view text, std::string_view (&parts)[3]) {
  std::size_t count = 0, at = 0;
  std::string_view separator;
  for (;;) {
    const std::size_t length = digit_run(text, at);
    if (length == 0 || length > kYearDigits) return 0;
    parts[count++] = text.substr(at, length);
    at += length;
    if (at == text.size()) break;
    if (separator.empty()) {
      for (std::string_view each : date_separators()) {
        if (text.substr(at, each.size()) == each) {
          separator = each;
          break;
        }
      }
    }
    if (count > 1 && !separator.empty() && separator[0] == '.' && text.substr(at) == ".") break;
    if (separator.empty() || text.substr(at, separator.size()) != separator) return 0;
    if (count == std::size(parts)) return 0;
    at += separator.size();
  }
  return count < 2 ? 0 : count;
}

// The day of the year `ordinal` of a year `year` as month and day, as
// Calligra reads "10-12" (the 12th day of the year 10).
bool add_ordinal_date(int year, int ordinal, DateReadings& result) {
  if (ordinal < 1) return false;
  for (int m = 0; m < kMonths; ++m) {
    const int days = m == 1 && year % 4 != 0 ? kDaysInMonth[m] - 1 : kDaysInMonth[m];
    if (ordinal <= days) {
      result.readings.push_back({year, m + 1, ordinal, 0, 0});
      return true;
    }
    ordinal -= days;
  }
  return false;
}

// Reads a date of numbers: two or three of them with one of the locales'
// separators between them ("1/2", "1.2.2026", "2026-01-02", "5.1."), in each
// order the locales write them; a year of four digits and a month is the
// first of that month, and a year of two digits and a day of the year a date
// too. A blank alone is no separator here.
DateReadings read_numeric_date(std::string_view text) {
  DateReadings result;
  std::string_view parts[3];
  const std::size_t count = date_parts(text, parts);
  if (count == 0) return result;
  result.shaped = true;
  const auto add = [&](std::string_view year, std::string_view month, std::string_view day) {
    if (month.size() > kDayDigits || day.size() > kDayDigits) return;
    DateTime when;
    when.year = year.empty() ? kUnwritten : digits_value(year);
    when.month = digits_value(month);
    when.day = digits_value(day);
    if (is_calendar_date(when.month, when.day)) result.readings.push_back(when);
  };
  for (std::string_view order : date_orders()) {
    std::string_view part[3] = {};  // day, month, year
    std::size_t next = 0;
    for (char kind : order) {
      if (kind != 'y' || count == 3) part[std::string_view("dmy").find(kind)] = parts[next++];
    }
    add(part[2], part[1], part[0]);
  }
  if (count == 3) return result;
  if (parts[0].size() == kYearDigits) add(parts[0], parts[1], "1");
  if (parts[1].size() == kYearDigits) add(parts[1], parts[0], "1");
  if (parts[0].size() <= kDayDigits) add_ordinal_date(digits_value(parts[0]), digits_value(parts[1]), result);
  return result;
}

// Takes the separator between two items of a date by name off `text` at
// `at`: a comma or a point, a blank, - or /, or both ("1. Mai", "Jan 5,
// 2026"). Returns false for none.
bool take_name_separator(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  if (text[at] == ',' || text[at] == '.') ++at;
  if (at < text.size() && std::string_view(" -/").find(text[at]) != std::string_view::npos) ++at;
  return at != start;
}

// Reads a date with its month by name: "Mar 5", "5-Mar", "5 Mar 2026", "Jan 5,
// 2026", "Mar 2026" (the first of the month), "1. Mai", "5 janv."; a point
// may end it. Of two numbers the year is the one of four digits, else the
// second; one of two digits after the month may be its year too ("Mär 24").
DateReadings read_named_date(std::string_view text) {
  DateReadings result;
  MonthMask months = 0;
  std::string_view numbers[2];
  std::size_t count = 0, at = 0;
  bool month_first = false;
  while (at < text.size()) {
    if (at > 0 && (!take_name_separator(text, at) || at == text.size())) {
      if (at == text.size() && text.back() == '.') break;
      return result;
    }
    const std::size_t digits = digit_run(text, at);
    if (digits > 0) {
      if (count == std::size(numbers) || digits > kYearDigits) return result;
      numbers[count++] = text.substr(at, digits);
      at += digits;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_word_byte(text[end])) ++end;
    if (end == at || months != 0) return result;
    months = month_mask(text.substr(at, end - at));
    if (months == 0) return result;
    month_first = count == 0;
    at = end;
  }
  if (months == 0 || count == 0) return result;
  result.shaped = true;
  std::string_view day = numbers[0], year = count == 2 ? numbers[1] : std::string_view{};
  if (day.size() == kYearDigits) std::swap(day, year);
  const bool year_too = count == 1 && month_first && day.size() == kDayDigits;
  if (count == 1 && day.empty()) day = "1";
  if (day.size() > kDayDigits) return result;
  for (int bit = 0; bit < kMonths; ++bit) {
    if ((months & (1U << bit)) == 0) continue;
    const int month = bit + 1, year_value = year.empty() ? kUnwritten : digits_value(year);
    if (is_calendar_date(month, digits_value(day))) {
      result.readings.push_back({year_value, month, digits_value(day), 0, 0});
    }
    if (year_too) result.readings.push_back({digits_value(day), month, 1, 0, 0});
  }
  return result;
}

DateReadings read_date(std::string_view text) {
  for (char c : text) {
    if (is_word_byte(c)) return read_named_date(text);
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
    } else if (is_word_byte(text[at])) {
      std::size_t end = at;
      while (end < text.size() && is_word_byte(text[end])) ++end;
      const std::string_view word = text.substr(at, end - at);
      bool pm = false;
      if (month_mask(word) != 0) {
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
  DateReadings before = read_date_time(stored);
  // A tool that dropped the export's guard may drop the minus or plus behind
  // it as well, and read a date ("'-05.01.2024" as 5/1/24).
  if (!before.shaped && stored.size() > 1 && (stored[0] == '-' || stored[0] == '+')) {
    before = read_date_time(std::string_view(stored).substr(1));
  }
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
  const DateReadings before = read_date_time(stored);
  if (before.readings.empty() || before.readings.front().month != kUnwritten) return false;
  const double seconds = before.readings.front().seconds;
  const double tolerance = kSecondTolerance + kRelativeEpsilon * seconds;
  for (const Decimal& number : number_readings(text, false)) {
    const double difference = value_of(number) * kSecondsPerDay - seconds;
    if (!number.negative && difference < tolerance && -difference < tolerance) return true;
  }
  return false;
}

namespace {

// The year xlsx's writers give a date typed without one ("10-12" as
// 37176); of other years such a number is no rewrite of it.
constexpr int kYearOfNoYear = 2001;
constexpr double kLastSerial = 2958466;      // the day after the 31st of December 9999
constexpr int kLotusLeapDay = 60;            // the 29th of February 1900, which never was
constexpr long kDaysFrom1900To1970 = 25568;  // from the day before serial 1
constexpr long kCivilEpoch = 719468;         // days from the 1st of March of the year 0 to 1970

// The date of the whole days of a serial day number of xlsx (1 is the first
// of January 1900, counting the leap day Lotus gave 1900), by the civil
// calendar's rule of days since 1970.
DateTime serial_date(long serial) {
  if (serial == kLotusLeapDay) return {1900, 2, 29, 0, 0};
  const long days = serial - kDaysFrom1900To1970 - (serial > kLotusLeapDay ? 1 : 0) + kCivilEpoch;
  const long era = days / 146097;
  const long of_era = days - era * 146097;
  const long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long month_index = (5 * of_year + 2) / 153;
  DateTime when;
  when.day = static_cast<int>(of_year - (153 * month_index + 2) / 5 + 1);
  when.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  when.year = static_cast<int>(year_of_era + era * 400 + (when.month <= 2 ? 1 : 0));
  return when;
}

}  // namespace

bool date_as_day_number(const std::string& stored, const std::string& text) {
  const DateReadings before = read_date_time(stored);
  for (const Decimal& number : number_readings(text, false)) {
    const double value = value_of(number);
    if (number.negative || value < 1 || value >= kLastSerial) continue;
    const auto whole = static_cast<long>(value);
    DateTime when = serial_date(whole);
    const double seconds = (value - static_cast<double>(whole)) * kSecondsPerDay;
    for (const DateTime& reading : before.readings) {
      when.seconds = reading.seconds;  // the day compared first, the time within a tolerance
      const double difference = reading.seconds - seconds;
      const bool year_fits = reading.year != kUnwritten || when.year == kYearOfNoYear;
      if (reading.month != kUnwritten && year_fits && same_moment(reading, when) && difference < kSecondTolerance &&
          -difference < kSecondTolerance) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace tambrix::csv::spreadsheet
