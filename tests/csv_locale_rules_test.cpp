// The rewrites of the spreadsheets of every common locale, by the table of
// conventions: numbers, dates, truth values and what xlsx keeps, each form
// refused and the edit beside it stored; the export guard before a guard; a
// rewrite too long for its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "csv/directory_csv.h"
#include "csv/locale_table.h"
#include "csv/spreadsheet.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"

namespace tambrix {
namespace {

using test::entries_of;
using test::expect_rewrites;
using test::kDateOrTime;
using test::kDayFraction;
using test::kFormula;
using test::kSameNumber;
using test::kTruthValue;

// The numbers of every locale's spreadsheets: decimal commas, each grouping
// mark, grouping marks dropped by data tools, exponents, percents, fractions
// and negatives in the locale's form, a double's digits written out; and the
// edits beside each.
TEST(SpreadsheetRewrite, NumbersInEachLocalesForm) {
  expect_rewrites({
      {"1.234", "1234", kSameNumber},  // LibreOffice de
      {"1.234,56", "1234,56", kSameNumber},
      {"1.234.567", "1234567", kSameNumber},
      {"1 234,5", "1234,5", kSameNumber},  // fr
      {"1\u00A0234,5", "1234,5", kSameNumber},
      {"1\u202F234,5", "1234,5", kSameNumber},
      {"1'234.5", "1234.5", kSameNumber},  // Swiss
      {"1\u2019234.5", "1234.5", kSameNumber},
      {"3,14", "3,1400000000000000001", kSameNumber},  // Gnumeric de and fr
      {"1.2", "1,2", kSameNumber},
      {"1,5", "15", kSameNumber},  // csvkit and SheetJS drop every comma
      {"2,4", "24", kSameNumber},
      {"3,14", "314", kSameNumber},
      {"1.234,56", "1.23456", kSameNumber},
      {"030 1234567", "301234567", kSameNumber},  // Gnumeric fr: blanks as grouping, the zero lost
      {"01234 567890", "1234567890", kSameNumber},
      {"555 0101", "5550101", kSameNumber},
      {"1e3", "1,00E+03", kSameNumber},
      {"2,5e3", "2,50E+03", kSameNumber},
      {"2,5e3", "2500", kSameNumber},
      {"12,5%", "12,50\u00A0%", kSameNumber},
      {"12,5%", "0,125", kSameNumber},
      {"50%", "0,5", kSameNumber},
      {"50%", "50,00 %", kSameNumber},
      {"100 %", "100.00%", kSameNumber},
      {"100 %", "1", kSameNumber},
      {"100 %", "100%", kSameNumber},
      {"1 1/2", "1,5", kSameNumber},
      {"(312)", "-312,00", kSameNumber},
      {"1.234", "1235", nullptr},
      {"1.234,56", "1234,57", nullptr},
      {"1.234", "1,235", nullptr},
      {"1 234,5", "1234,6", nullptr},
      {"1'234.5", "1234.6", nullptr},
      {"3,14", "3,1400000000000005", nullptr},  // another double
      {"3,14", "3,15", nullptr},
      {"1,5", "16", nullptr},
      {"1,5", "015", nullptr},
      {"1,,5", "15", nullptr},         // a mark stands between two digits
      {"1.2345", "1.234,5", nullptr},  // a cell is read by one locale's marks
      {"1 ,5", "15", nullptr},
      {"£5 5", "55", nullptr},  // no tool drops a blank beside a currency sign
      {"555 0101", "5550102", nullptr},
      {"555 0101", "05550101", nullptr},
      {"1e3", "1,00E+04", nullptr},
      {"12,5%", "12,60 %", nullptr},
      {"12,5%", "12,5", nullptr},
      {"100 %", "100", nullptr},
      {"100 x%", "1", nullptr},
      {"1 1/2", "1,6", nullptr},
      {"(312)", "312,00", nullptr},
      {"123456789/7", "17636684.1428571", kSameNumber},
      {"123456789/7", "17636684.2", nullptr},
      {"5E", "5", nullptr},  // no spreadsheet reads 5E as 5
  });
}

// Dates in each locale's order and words: a day and month with a point after
// them, month names and abbreviations of every language with or without their
// point, a two-digit year after a month's name, a year padded to four digits.
TEST(SpreadsheetRewrite, DatesInEachLocalesForm) {
  expect_rewrites({
      {"5.1.", "05.01.27", kDateOrTime},
      {"31.12.", "31.12.27", kDateOrTime},
      {"2027. 01. 05.", "2027-01-05", kDateOrTime},
      {"1. Mai", "01.05.27", kDateOrTime},
      {"1. Mai", "2027/05/01", kDateOrTime},
      {"Mär 24", "01.03.24", kDateOrTime},
      {"Mär 24", "2027/03/24", kDateOrTime},
      {"Mär 24", "2024-03-01", kDateOrTime},  // the year 24 and no day
      {"Mär 24", "2024-03-02", nullptr},
      {"MÄR 24", "2027/03/24", kDateOrTime},
      {"5 janv.", "05/01/27", kDateOrTime},
      {"5 janv", "05/01/27", kDateOrTime},
      {"5 JANV.", "05/01/27", kDateOrTime},
      {"5 февраля", "05.02.27", kDateOrTime},  // Russian, after a day
      {"5 Şubat", "05.02.27", kDateOrTime},    // Turkish
      {"5 Μαΐου", "05.05.27", kDateOrTime},    // Greek
      {"5 lis", "05.10.27", kDateOrTime},      // Croatian's October
      {"5 lis", "05.11.27", kDateOrTime},      // and Czech's and Polish's November
      {"10-12", "0010-01-12", kDateOrTime},    // Calligra: the 12th day of the year 10
      {"10-12", "12.01.0010", kDateOrTime},
      {"10-12", "12/01/0010", kDateOrTime},
      {"1/2/2026", "2-Jan", kDateOrTime},
      {"12:30", "0.52083", kDayFraction},
      {"12:30", "0,520833333", kDayFraction},
      {"5.1.", "06.01.27", nullptr},
      {"001/2", "2026/02/01", nullptr},  // a day or month of two digits at most, in each order
      {"5.1..", "05.01.27", nullptr},
      {"5.1", "05.01.27", kDateOrTime},
      {"1. Mai", "02.05.27", nullptr},
      {"Mär 24", "01.04.24", nullptr},
      {"5 janv.", "06/01/27", nullptr},
      {"5 janvx", "05/01/27", nullptr},
      {"5 lis", "05.12.27", nullptr},
      {"10-12", "0010-01-13", nullptr},
      {"10-12", "0011-01-12", nullptr},
      {"1/2/2026", "3-Jan", nullptr},
      {"12:30", "0.53", nullptr},
      {"May", "2026-05-01", nullptr},  // a month's name alone is no date
      {"Mai", "2026-05-01", nullptr},
  });
}

// What xlsx keeps of a cell, as a JavaScript library many web tools use
// writes it back: dates as serial day numbers, hexadecimal numbers as their
// value, six digits of a long number; and csvkit's NaN.
TEST(SpreadsheetRewrite, DayNumbersAndShortNumbersFromXlsx) {
  const char* const kDayNumber = "a date written as its serial day number";
  expect_rewrites({
      {"2024-01-05", "45296", kDayNumber},
      {"05.01.2024", "45413", kDayNumber},  // month first
      {"1.5.2024 12:00", "45296.5", kDayNumber},
      {"1.5.2024 12:30", "45296.520833333", kDayNumber},
      {"10-12", "37176", kDayNumber},  // the year left out, 2001 taken
      {"10-12", "36811", nullptr},     // and no other: 2000-10-12
      {"1900-01-01", "1", kDayNumber},
      {"1900-02-28", "59", kDayNumber},
      {"1900-03-01", "61", kDayNumber},  // after the leap day 1900 never had
      {"9999-12-31", "2958465", kDayNumber},
      {"2024-01-05", "45297", nullptr},
      {"2024-02-29", "45351", kDayNumber},  // each month's first and last days
      {"2024-03-01", "45352", kDayNumber},
      {"2024-03-31", "45382", kDayNumber},
      {"2024-04-01", "45383", kDayNumber},
      {"2024-04-30", "45412", kDayNumber},
      {"2024-06-30", "45473", kDayNumber},
      {"2024-07-31", "45504", kDayNumber},
      {"2024-08-01", "45505", kDayNumber},
      {"2024-08-31", "45535", kDayNumber},
      {"2024-09-30", "45565", kDayNumber},
      {"2024-11-30", "45626", kDayNumber},
      {"2024-12-31", "45657", kDayNumber},
      {"2025-01-01", "45658", kDayNumber},
      {"2000-02-29", "36585", kDayNumber},
      {"2100-03-01", "73110", kDayNumber},
      {"2024-02-29", "45352", nullptr},
      {"2024-01-05", "45296.5", nullptr},
      {"1.5.2024 12:00", "45296.6", nullptr},
      {"1900-03-01", "60", nullptr},
      {"2024-01-05", "-45296", nullptr},
      {"12:30", "45296", nullptr},  // a time alone has no day
      {"0x1F", "31", kSameNumber},
      {"0X1f", "31", kSameNumber},
      {"0x1F", "32", nullptr},
      {"0y1F", "31", nullptr},
      {"0x1FFFFFFFFFFFF", "562949953421311", kSameNumber},  // 13 digits, a double's whole
      {"0x1FFFFFFFFFFFFF", "9007199254740991", nullptr},
      {"0x1G", "31", nullptr},
      {"0x", "0", nullptr},
      {"00493012345678", "4.93012E+11", kSameNumber},
      {"00493012345678", "4.93013E+11", nullptr},
      {"00493012345678", "493012000000", nullptr},  // no tool rounds a short number but in exponent form
      {"00493012345678", "4.930123E+11", nullptr},  // seven digits are no General form
      {"nan", "NaN", kSameNumber},
      {"NaN", "nan", kSameNumber},
      {"nan", "naan", nullptr},
      {"-05.01.2024", "5/1/24", kDateOrTime},  // the guard and the minus dropped
      {"-05.01.2024", "5/2/24", nullptr},
      {"x05.01.2024", "5/1/24", nullptr},
  });
}

// The case folding the locales' words are compared by: each script's first
// and last capital and the letters beside them, and what it leaves alone.
TEST(SpreadsheetRewrite, WordsAreComparedInEveryCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"AZ@[", "az@["},       {"ÀÞ×ß", "àþ×ß"},  // U+00D7 is no letter, ß has no capital
      {"¿÷", "¿÷"},           {"ĀĮĲĶĸ", "āįĳķĸ"},   {"ĹŇňŉŊŶŸŹŽſ", "ĺňňŉŋŷÿźžſ"},
      {"İIı", "iii"},                                              // Turkish's i as one
      {"ΆΈΊΌΎΏΐ", "άέίόύώΐ"}, {"ΑΩΪΫΣς", "αωϊϋσσ"},                // a final sigma is a sigma
      {"ЀЏАЯѐ", "ѐџаяѐ"},     {"ҐґҾ", "ґґҿ"},       {"Ǎ€", "Ǎ€"},  // past the scripts folded
      {"Mär\xC3", "Mär\xC3"},                                      // not UTF-8: left as it is
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(csv::spreadsheet::folded(text), lower) << text;
}

// The generated list of month words is the locales' names and abbreviations
// folded as import folds a cell's words: each is there with its month, once,
// in the order looked up by.
TEST(SpreadsheetRewrite, TheMonthWordsAreEachLocalesNamesFolded) {
  namespace sheet = csv::spreadsheet;
  for (std::size_t i = 0; i < sheet::kMonthWords.size(); ++i) {
    const std::string_view word = sheet::kMonthWords[i].word;
    EXPECT_EQ(sheet::folded(word), word);
    if (i > 0) {
      EXPECT_LT(sheet::kMonthWords[i - 1].word, word);
    }
  }
  std::size_t names = 0;
  for (const sheet::LocaleConventions& locale : sheet::kLocales) {
    for (const auto* forms :
         {&locale.months, &locale.abbreviations, &locale.other_months, &locale.other_abbreviations}) {
      for (int m = 0; m < sheet::kMonths; ++m) {
        std::string name = sheet::folded((*forms)[m]);
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.empty()) continue;
        ++names;
        const auto found = std::find_if(sheet::kMonthWords.begin(), sheet::kMonthWords.end(),
                                        [&](const sheet::MonthWord& entry) { return entry.word == name; });
        ASSERT_NE(found, sheet::kMonthWords.end()) << locale.locale << ": " << name;
        EXPECT_NE(found->months & (1U << m), 0u) << locale.locale << ": " << name;
      }
    }
  }
  EXPECT_GE(names, 43u * 24);  // every locale's names and abbreviations
  EXPECT_GE(sheet::kLocales.size(), 43u);
}

// Truth values in any case and language, as the spreadsheets of each locale
// write them.
TEST(SpreadsheetRewrite, TruthValuesInAnyCaseAndLanguage) {
  expect_rewrites({
      {"TRUE", "True", kTruthValue},
      {"false", "False", kTruthValue},
      {"TRUE", "Wahr", kTruthValue},
      {"WAHR", "Wahr", kTruthValue},
      {"FALSCH", "Falsch", kTruthValue},
      {"VRAI", "vrai", kTruthValue},
      {"FAUX", "faux", kTruthValue},
      {"TRUE", "true", kTruthValue},
      {"true", "ИСТИНА", kTruthValue},
      {"yanlış", "FALSE", kTruthValue},
      {"TRUE", "Falsch", nullptr},
      {"WAHR", "FAUX", nullptr},
      {"WAHRE", "WAHR", nullptr},
      {"VRAIS", "vrai", nullptr},
  });
  expect_rewrites({{"-1=1", "FALSCH", kFormula}, {"-1=1", "-0,5", kFormula}, {"-1=1", "FALSCHE", nullptr}});
}

// A text that begins with the guard and a leader is guarded once more, so
// that the export tells it from the guarded leader and import takes exactly
// one guard off; TAB and CR lead formulas too. Texts beside them are not.
TEST(SpreadsheetGuard, AGuardBeforeALeaderTabAndCrAreGuarded) {
  const std::pair<std::string, bool> cases[] = {
      {"'=1+1", true}, {"'+1", true}, {"'-1", true},   {"'@SUM(1)", true}, {"\t=1", true},  {"\r=1", true},
      {"'x", false},   {"'", false},  {"''=1", false}, {"x'=1", false},    {" '=1", false}, {"=1", true},
  };
  for (const auto& [text, guarded] : cases) {
    EXPECT_EQ(csv::guarded_text(text), guarded ? "'" + text : text) << text;
  }
  csv::Entries entries = entries_of(sample_directory_image());
  ASSERT_EQ(csv::store_field("'=1+1", csv::Column::name, entries[2]), "");
  ASSERT_EQ(csv::store_field("=1+1", csv::Column::name, entries[3]), "");
  ASSERT_EQ(csv::store_field("'x", csv::Column::name, entries[4]), "");
  const std::string exported = csv::export_text(entries);
  const csv::Reading reading = csv::read_csv_text(exported);
  ASSERT_EQ(reading.table.rows.size(), kEntryCount);
  EXPECT_EQ(reading.table.rows[2].fields[1], "''=1+1");
  EXPECT_EQ(reading.table.rows[3].fields[1], "'=1+1");
  EXPECT_EQ(reading.table.rows[4].fields[1], "'x");
  // Back in as exported, nothing changes; the doubly guarded cell on the
  // other row gives that row the guarded text, one guard taken off.
  EXPECT_TRUE(csv::plan_import(reading.table, entries).changes.empty());
  const csv::Plan plan = csv::plan_import(csv::read_csv_text("entry,name\n4,''=1+1\n5,'=1\n").table, entries);
  ASSERT_TRUE(plan.problems.empty());
  ASSERT_EQ(plan.changes.size(), 2u);
  EXPECT_EQ(csv::field_text(plan.changes[0].after, csv::Column::name), "'=1+1");
  EXPECT_EQ(csv::field_text(plan.changes[1].after, csv::Column::name), "=1");
}

// A rewrite too long for its field is told as a rewrite, with the hint,
// not only as too long: LibreOffice de writes baud 3E2 as 3,00E+02.
TEST(SpreadsheetRewrite, ARewriteTooLongForItsFieldIsToldAsARewrite) {
  csv::Entries current = entries_of(sample_directory_image());
  ASSERT_EQ(csv::store_field("3E2", csv::Column::baud_rate, current[6]), "");
  const std::string record = csv::field_text(current[6], csv::Column::record);
  for (const auto& [cell, rewrite] : {std::pair{"3,00E+02", true}, {"3,00E+03", false}}) {
    const csv::Reading reading = csv::read_csv_text("entry,record,baud_rate\n7," + record + ",\"" + cell + "\"\n");
    const csv::Plan plan = csv::plan_import(reading.table, current);
    ASSERT_EQ(plan.problems.size(), 1u) << cell;
    EXPECT_EQ(plan.problems[0].message, std::string("column baud_rate: \"") + cell + "\": " +
                                            (rewrite ? "looks like a spreadsheet's rewrite of \"3E2\" (" +
                                                           std::string(kSameNumber) + ")" + test::kCsvRewriteHint
                                                     : std::string("longer than 4 characters")));
  }
}

}  // namespace
}  // namespace tambrix
