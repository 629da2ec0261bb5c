// What a spreadsheet opened with its defaults, or a data tool, does to the
// cells of an export before saving it again: it reads whatever looks like a
// number, a date, a truth value, a formula or a missing value as one, and
// writes the value back its own way. Every rule here looks at one cell and
// costs time in proportion to its length.
#include "csv/spreadsheet.h"

#include <string>
#include <string_view>

#include "csv/directory_csv.h"

namespace tambrix::csv {

namespace {

using spreadsheet::read_number;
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
  return nullptr;
}

}  // namespace tambrix::csv
