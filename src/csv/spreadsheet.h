// What the rules of a spreadsheet's rewrites share across the CSV room's
// files: by kind of value, the one test each kind answers, and the small
// readings of characters and numbers they have in common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tambrix::csv::spreadsheet {

constexpr char kBlank = ' ';
constexpr std::size_t kLongestUtf8 = 4;  // bytes of one character

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `a` and `b` are the same ASCII text but for the case of letters.
bool same_letters(std::string_view a, std::string_view b);

// `text` without the blanks at either end.
std::string_view trim_blanks(std::string_view text);

// The code point that the whole of `bytes` spells in UTF-8; nullopt
// when it is not exactly one.
std::optional<std::uint32_t> one_code_point(std::string_view bytes);

// The length in bytes of the character that ends `text` (that begins it, for
// the other), 0 for an empty text.
std::size_t last_character_length(std::string_view text);
std::size_t first_character_length(std::string_view text);

// The length of the run of digits at `at`.
std::size_t digit_run(std::string_view text, std::size_t at);

// Whether `mark` is one of the blanks that group digits (a blank, U+00A0 or
// U+202F); the length of such a blank at `at` in `text`, or just before its
// end, 0 for none.
bool is_blank_mark(std::string_view mark);
std::size_t blank_mark_at(std::string_view text, std::size_t at);
std::size_t blank_mark_before(std::string_view text);

// `text` with its letters in lower case: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic, the letters of the locales' words; nothing else changes.
std::string folded(std::string_view text);

// A number as exact decimal digits: digits * 10^exponent, without leading or
// trailing zeros ("" for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// How a locale writes a number: its decimal mark and the mark that groups
// the thousands ("" for none).
struct NumberMarks {
  std::string_view decimal = ".";
  std::string_view grouping = ",";
  bool operator==(const NumberMarks&) const = default;
};

// Reads `text` as a spreadsheet reads a number written with `marks`, its
// grouping marks anywhere between digits when `loose`; `leading_zero` tells
// whether its digits begin with a zero that another digit follows.
std::optional<Decimal> read_number(std::string_view text, const NumberMarks& marks = {}, bool loose = false,
                                   bool* leading_zero = nullptr);

// The numbers `text` reads as by the marks of any locale, and, when `loose`,
// with the grouping marks dropped wherever they stand, as data tools drop
// them; has_number_reading tells whether there is one.
std::vector<Decimal> number_readings(std::string_view text, bool loose);
bool has_number_reading(std::string_view text);

double value_of(const Decimal& number);

// The same number written otherwise: another spelling, a currency sign or
// blanks dropped, rounded to a double.
bool same_number(const std::string& stored, const std::string& text);

// A date or time that `stored` was read as, in any of its readings.
bool new_date(const std::string& stored, const std::string& text);

// A date (and time) that `stored` was read as, written as xlsx keeps it: its
// serial day number ("2024-01-05" as 45296).
bool date_as_day_number(const std::string& stored, const std::string& text);

// A time of day or a duration that `stored` is, written as the days it is.
bool time_as_day_fraction(const std::string& stored, const std::string& text);

}  // namespace tambrix::csv::spreadsheet
