// Properties of read_number for any token and any way of typing a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tambrix::fuzz {

// Number tokens as read_number takes them. From byte 2 on, each input line (up
// to 16) with everything but "#", "+", "-", digits and letters left out becomes
// a token of up to 34 characters; byte 1 chooses the bounds as for
// check_console_input. Each token is typed alone on a line. Property: it is
// accepted exactly when a separate evaluation in decimal digit strings, with no
// machine word that could wrap, finds a number within the bounds, and then with
// that value; otherwise it fails with 1117 or 1118 as that evaluation says.
std::string check_number_tokens(const std::uint8_t* data, std::size_t size);

// How a number is typed: the value, its radix (2 to 36) and the spelling.
struct NumberSpelling {
  std::uint16_t value = 0;
  unsigned radix = 10;
  bool plain_decimal = false;  // no "#": digits in radix 10 (radix is ignored)
  bool plus_sign = false;
  std::size_t radix_zeros = 0;      // leading zeros before the radix
  bool radix_left_out = false;      // for radix 16: "#digits" rather than "16#digits"
  std::size_t digit_zeros = 0;      // leading zeros before the digits; cut to fit 30 characters
  std::uint8_t uppercase_mask = 0;  // letter digit i is a capital if bit i % 8 is set
  std::uint8_t before = 0;          // before the number: 0 nothing, 1 a blank and a TAB,
                                    // 2 two empty lines, 3 a
                                    // form feed and blanks
  std::uint8_t after = 0;           // after it: 0 the line end, 1 blanks and letters, 2 ".5", 3 ",7"
};

// The text of the number token `spelling` asks for (at most 30 characters).
std::string number_token(const NumberSpelling& spelling);

// Types `spelling` as the answer to a number prompt and checks that it reads
// back as its value and that skip_line then takes the rest of the line.
std::string check_number_reads_back(const NumberSpelling& spelling);

// Derives up to 16 spellings from the bytes (six bytes each) and checks each.
std::string check_number_round_trips(const std::uint8_t* data, std::size_t size);

}  // namespace tambrix::fuzz
