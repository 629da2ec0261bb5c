// What a spreadsheet opened with its defaults, or a data tool, does to the
// cells of an export before saving it again: it reads whatever looks like a
// number, a date, a truth value, a formula or a missing value as one, and
// writes the value back its own way. Every rule here looks at one cell and
// costs time in proportion to its length.
#include "csv/spreadsheet.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "csv/directory_csv.h"
#include "csv/locale_table.h"

namespace tambrix::csv {

namespace {

using spreadsheet::folded;
using spreadsheet::has_number_reading;
using spreadsheet::kLocales;
using spreadsheet::LocaleConventions;
using spreadsheet::same_letters;
using spreadsheet::trim_blanks;
using spreadsheet::digit_run;
using spreadsheet::is_digit;
using spreadsheet::is_letter;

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

constexpr std::size_t kLongestTruthWord = 32;  // bytes, more than any locale's word

// The truth value `text` is a word for in some locale's spreadsheets, in any
// case: 0 for false, 1 for true, -1 for none.
int truth_value(std::string_view text) {
  // The locales' words folded, once: false ones first, then true ones.
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> words;
    for (int value = 0; value < 2; ++value) {
      for (const LocaleConventions& locale : kLocales) words.push_back(folded(locale.truth_words[value]));
    }
    return words;
  }();
  if (text.empty() || text.size() > kLongestTruthWord) return -1;
  const auto found = std::find(kWords.begin(), kWords.end(), folded(text));
  if (found == kWords.end()) return -1;
  return found - kWords.begin() < static_cast<std::ptrdiff_t>(kLocales.size()) ? 0 : 1;
}

bool is_truth_value(std::string_view text) { return truth_value(text) >= 0; }

// What running `stored` as a formula could give: any value for one beginning
// with = or + or a function called with @; a number or a truth value for a
// minus before what is not a number itself ("-1+1" as 0), since a name such as
// "-=Dark Realm=-" runs to an error value.
bool formula_result(const std::string& stored, const std::string& text) {
  if (starts_formula(stored) || is_at_function(stored)) return !starts_formula(text);
  if (stored.empty() || stored[0] != '-' || has_number_reading(stored)) return false;
  return has_number_reading(text) || is_truth_value(text);
}

// The same truth value in another language or case: spreadsheets and data
// tools write their own words for it ("TRUE" as "Wahr" or "true").
bool same_truth_value(const std::string& stored, const std::string& text) {
  const int value = truth_value(stored);
  return value >= 0 && truth_value(text) == value;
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

}  // namespace

const char* spreadsheet_rewrite(const std::string& stored, const std::string& text) {
  if (is_error_value(text)) return "a spreadsheet's error value";
  if (read_as_missing(stored, text)) {
    return "a data tool's missing value; pandas keeps the text with keep_default_na=False, csvkit with --blanks";
  }
  if (dropped_apostrophe(stored, text)) return "its leading apostrophe dropped";
  if (formula_result(stored, text)) return "the result of running it as a formula";
  if (spreadsheet::same_number(stored, text)) return "the same number written otherwise";
  if (same_truth_value(stored, text)) return "the same truth value written otherwise";
  if (spreadsheet::new_date(stored, text)) return "read as a date or time";
  if (spreadsheet::time_as_day_fraction(stored, text)) return "a time written as a fraction of a day";
  if (spreadsheet::date_as_day_number(stored, text)) return "a date written as its serial day number";
  return nullptr;
}

}  // namespace tambrix::csv
