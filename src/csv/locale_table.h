// The conventions of the languages whose spreadsheets' rewrites import
// knows, one row a locale: how numbers, dates and truth values are written
// there. The table is data made by tools/make-locale-table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tambrix::csv::spreadsheet {

inline constexpr int kMonths = 12;

struct LocaleConventions {
  std::string_view locale;             // its name in the locale sources, e.g. "de_DE"
  std::string_view decimal_mark;       // "," or "."
  std::string_view grouping_marks[2];  // of thousands, UTF-8; "" for none
  std::string_view date_order;         // of a date's numbers: "dmy", "mdy" or "ymd"
  std::string_view date_separator;     // between them, e.g. "." or ". "
  // The months' names and abbreviations, January first, in the form the
  // locale writes them and, where it has one, in their other grammatical form
  // (a name alone against one after a day); abbreviations may end in a point.
  std::string_view months[kMonths];
  std::string_view abbreviations[kMonths];
  std::string_view other_months[kMonths];
  std::string_view other_abbreviations[kMonths];
  std::string_view truth_words[2];  // FALSE and TRUE as its spreadsheets write them
};

extern const std::span<const LocaleConventions> kLocales;

// A word that names months in some locale: a name or an abbreviation of the
// table above, folded (spreadsheet::folded) and without the point that ends
// an abbreviation, with the months it names as bits (bit 0 January).
struct MonthWord {
  std::string_view word;
  std::uint16_t months;
};

// Every such word once, in the order of their bytes.
extern const std::span<const MonthWord> kMonthWords;

}  // namespace tambrix::csv::spreadsheet
