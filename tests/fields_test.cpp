// The parity rule, stated once for the editor and the CSV import.
#include <gtest/gtest.h>

#include "fields/fields.h"

namespace tambrix {
namespace {

TEST(FieldsTest, ParityLettersAreNEOAndCapitalsOnlyWhereAsked) {
  struct Case {
    char letter;
    // Expected results with the flag false and then true. 0 stands for no parity letter, so 'N'
    // gives 0 and then 'N', while 'n' gives the capital 'N' both times.
    char lower_only, capitals_too;
  };
  const Case cases[] = {
      {'n', 'N', 'N'}, {'e', 'E', 'E'}, {'o', 'O', 'O'}, {'N', 0, 'N'}, {'E', 0, 'E'}, {'O', 0, 'O'},
      {'m', 0, 0},     {'s', 0, 0},     {'M', 0, 0},     {'S', 0, 0},   {' ', 0, 0},   {'0', 0, 0},
      {'\0', 0, 0},    {'.', 0, 0},     {'f', 0, 0},     {'p', 0, 0},   {'D', 0, 0},   {'P', 0, 0},
  };
  for (const Case& c : cases) {
    // Names the failing row's letter; PrintToString keeps NUL and blank readable in the message.
    SCOPED_TRACE(testing::PrintToString(c.letter));
    EXPECT_EQ(parity_letter(c.letter, false), c.lower_only);
    EXPECT_EQ(parity_letter(c.letter, true), c.capitals_too);
  }
}

}  // namespace
}  // namespace tambrix
