/*
 * Tests read_number from two sides on the in-memory platform. One side cuts raw bytes into tokens,
 * lets evaluate_token work out in decimal digit strings what each stands for, and compares that
 * with what read_number did. The other side starts from a known value, has number_token spell it
 * in some radix and form, and expects the same value back. Every run resets the platform, sets its
 * input and only then opens the console. A refusal arrives as test::ProcessExit, so both sides
 * catch it and judge it by the output left behind.
 */
#include "support/number_properties.h"

#include <algorithm>

#include "console/console.h"
#include "failure/failure.h"
#include "support/fuzz_input.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix::fuzz {

namespace {

using test::kDataFormat;
using test::platform;
using test::report;

// How each six bytes of input spell a number: value, radix, then the form.
NumberSpelling spelling_from(ByteSource& bytes) {
  NumberSpelling spelling;
  // The low byte is taken in its own statement because the operands of | have no fixed order of
  // evaluation. Bytes 0x34, 0x12 must give 0x1234, never the reverse.
  std::uint8_t low = bytes.next();
  spelling.value = static_cast<std::uint16_t>(low | bytes.next() << 8);
  // The remainder is 0 to 34, so the radix stays within 2 to 36; a byte of 35 gives 2 again.
  spelling.radix = 2 + bytes.next() % 35;
  std::uint8_t form = bytes.next();
  std::uint8_t zeros = bytes.next();
  spelling.plain_decimal = form & 1;
  spelling.plus_sign = form & 2;
  spelling.radix_left_out = form & 4;
  spelling.before = (form >> 3) & 3;
  spelling.after = (form >> 5) & 3;
  // One byte feeds both counts: its top three bits give 0 to 7 zeros before the radix, its low
  // five bits 0 to 31 before the digits. 0xE3 means 7 and 3, or 0 and 3 when the top bit of `form`
  // is clear.
  spelling.radix_zeros = (form & 0x80) ? zeros >> 5 : 0;
  spelling.digit_zeros = zeros & 31;
  spelling.uppercase_mask = bytes.next();
  return spelling;
}

// A number as its decimal digits, most significant first, without leading
// zeros ("0" for zero). Growing a digit string cannot wrap around.
using DecimalDigits = std::string;

// Returns value * factor + addend by long multiplication from the last digit, the addend serving
// as the first carry. "25" times 16 plus 3: 83 writes 3 and carries 8, then 40 writes 0 and
// carries 4, giving "403".
DecimalDigits times_plus(const DecimalDigits& value, unsigned factor, unsigned addend) {
  DecimalDigits result;
  unsigned carry = addend;
  for (auto digit = value.rbegin(); digit != value.rend(); ++digit) {
    carry += static_cast<unsigned>(*digit - '0') * factor;
    result.insert(result.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  for (; carry != 0; carry /= 10) result.insert(result.begin(), static_cast<char>('0' + carry % 10));
  // Zeros in front must go, because compare takes a longer string for a larger number.
  std::size_t first = result.find_first_not_of('0');
  return first == std::string::npos ? "0" : result.substr(first);
}

// Below 0, 0 or above 0 as `value` is below, equal to or above `number`.
int compare(const DecimalDigits& value, unsigned number) {
  DecimalDigits other = std::to_string(number);
  // With no leading zeros, a different length settles the order; at equal length, text order is
  // numeric order.
  if (value.size() != other.size()) return value.size() < other.size() ? -1 : 1;
  return value.compare(other);
}

// What a number token stands for, worked out on its own terms: the value,
// or nothing if the token is no number.
struct TokenValue {
  bool number = false;
  bool negative = false;
  DecimalDigits value = "0";
};

// Returns early, with `number` still false, at the first rule the token breaks. A token with no
// digits after its sign or "#" passes the digit loop untouched and counts as zero, as "+" and
// "16#" do.
TokenValue evaluate_token(const std::string& token) {
  TokenValue result;
  if (token.empty()) return result;
  std::string body = token;
  if (body[0] == '+' || body[0] == '-') {
    result.negative = body[0] == '-';
    body.erase(0, 1);
  }
  // Only one sign, at the very front, is allowed; "16#-5" is no number.
  if (body.find_first_of("+-") != std::string::npos) return result;
  std::size_t hash = body.find('#');
  std::string radix_digits = hash == std::string::npos ? "" : body.substr(0, hash);
  std::string digits = hash == std::string::npos ? body : body.substr(hash + 1);
  if (digits.find('#') != std::string::npos) return result;
  unsigned radix = 10;
  if (hash != std::string::npos) {
    // The radix is gathered as a digit string too, so a long one cannot wrap into the valid range.
    // It is converted to a machine number only after compare has shown it to be at most 36.
    DecimalDigits given = "0";
    for (char c : radix_digits) {
      if (c < '0' || c > '9') return result;
      given = times_plus(given, 10, static_cast<unsigned>(c - '0'));
    }
    if (compare(given, 36) > 0) return result;
    // A radix that is left out or zero means 16, so "#ff" and "0#ff" are both 255.
    radix = given == "0" ? 16 : static_cast<unsigned>(std::stoul(given));
  }
  for (char c : digits) {
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a') + 10
                     : c >= 'A' && c <= 'Z' ? static_cast<unsigned>(c - 'A') + 10
                                            : 99;
    // The 99 for other characters exceeds any radix, so this one test turns away both foreign
    // characters and digits too large for the radix, such as "a" in radix 10.
    if (digit >= radix) return result;
    result.value = times_plus(result.value, radix, digit);
  }
  result.number = true;
  return result;
}

}  // namespace

std::string check_number_tokens(const std::uint8_t* data, std::size_t size) {
  // Lower and upper bound, picked by bits 1 and 2 of the setup byte: 4 selects 1 to 56. The last
  // pair lets only 65535 through.
  static constexpr std::uint16_t kBounds[4][2] = {{0, 65535}, {0, 65535}, {1, 56}, {65535, 65535}};
  // Going past the capacity makes tokens on both sides of the length limit.
  constexpr std::size_t kLongestToken = kNumberTokenCapacity + 4;
  constexpr std::size_t kMostTokens = 16;
  ByteSource bytes{data, size};
  bytes.next();
  std::uint8_t setup = bytes.next();
  const std::uint16_t lower = kBounds[(setup >> 1) & 3][0];
  const std::uint16_t upper = kBounds[(setup >> 1) & 3][1];
  const std::string rest = bytes.rest();
  std::size_t line_start = 0;
  for (std::size_t tokens = 0; tokens < kMostTokens && line_start < rest.size(); ++tokens) {
    // Without a further newline, find returns npos, which min cuts down to the end of the input.
    std::size_t line_end = std::min(rest.find('\n', line_start), rest.size());
    std::string token;
    for (std::size_t i = line_start; i < line_end && token.size() < kLongestToken; ++i) {
      char c = rest[i];
      if (c == '#' || c == '+' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
          (c >= 'a' && c <= 'z')) {
        token += c;
      }
    }
    line_start = line_end + 1;

    TokenValue expected = evaluate_token(token);
    // The sign alone rules a token out, so "-0" must be refused even where 0 is within the bounds.
    bool accepted = token.size() <= kNumberTokenCapacity && expected.number && !expected.negative &&
                    compare(expected.value, lower) >= 0 && compare(expected.value, upper) <= 0;
    // Length comes first: an overlong token must bring kCodeNumberTooLong whatever it spells. Any
    // other refusal, out of bounds included, is kCodeBadNumber.
    std::uint16_t code = token.size() > kNumberTokenCapacity ? kCodeNumberTooLong : kCodeBadNumber;
    // Told only when something broke.
    auto what = [&] { return "\"" + token + "\" within " + std::to_string(lower) + " to " + std::to_string(upper); };

    test::reset_platform();
    platform().input = token + "\n";
    std::uint16_t value = 0;
    try {
      open_console();
      value = read_number(lower, upper);
    } catch (const test::ProcessExit&) {
      if (accepted) return what() + " is " + expected.value + " but was refused: ..." + tail_of(platform().output);
      static const std::string kTooLong = report(kDataFormat, kCodeNumberTooLong);
      static const std::string kBad = report(kDataFormat, kCodeBadNumber);
      if (!ends_with(platform().output, code == kCodeNumberTooLong ? kTooLong : kBad)) {
        return what() + " was refused without error code " + std::to_string(code) + ": ..." +
               tail_of(platform().output);
      }
      continue;
    }
    if (!accepted) {
      return what() + " was accepted as " + std::to_string(value) + " but is " +
             (expected.number ? (expected.negative ? "-" : "") + expected.value : "no number");
    }
    if (std::to_string(value) != expected.value) {
      return what() + " is " + expected.value + " but read as " + std::to_string(value);
    }
  }
  return "";
}

std::string number_token(const NumberSpelling& spelling) {
  unsigned radix = spelling.plain_decimal ? 10 : spelling.radix;
  std::string digits;
  unsigned rest = spelling.value;
  // The loop runs at least once, so that zero gets the digit "0".
  do {
    unsigned digit = rest % radix;
    digits.insert(digits.begin(), static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    rest /= radix;
  } while (rest != 0);
  std::size_t letter = 0;
  for (char& c : digits) {
    // `letter` counts letters only, so mask 1 turns "1ab" into "1Ab".
    if (c >= 'a' && (spelling.uppercase_mask >> (letter++ % 8) & 1)) c = static_cast<char>(c - 'a' + 'A');
  }

  std::string sign = spelling.plus_sign ? "+" : "";
  std::string radix_text;
  if (!spelling.plain_decimal) {
    radix_text = spelling.radix == 16 && spelling.radix_left_out ? "" : std::to_string(spelling.radix);
    // The 1 keeps room for the "#". Without zeros the longest spelling is "+2#" with 16 digits, 19
    // characters, so the subtraction below stays above zero for a capacity of 30.
    std::size_t used = sign.size() + radix_text.size() + 1 + digits.size();
    radix_text.insert(0, std::min(spelling.radix_zeros, kNumberTokenCapacity - used), '0');
    radix_text += '#';
  }
  std::size_t used = sign.size() + radix_text.size() + digits.size();
  // Digit zeros get only the room the radix zeros left: after those 19 characters and 7 radix
  // zeros, 4 more fit.
  digits.insert(0, std::min(spelling.digit_zeros, kNumberTokenCapacity - used), '0');
  return sign + radix_text + digits;
}

std::string check_number_reads_back(const NumberSpelling& spelling) {
  static const char* const kBefore[] = {"", " \t", "\n\n", "\f  "};
  static const char* const kAfter[] = {"", "  xyz", ".5", ",7"};
  std::string token = number_token(spelling);
  // Told only when something broke.
  auto what = [&] {
    return "\"" + token + "\" (" + std::to_string(spelling.value) + " in radix " +
           std::to_string(spelling.plain_decimal ? 10 : spelling.radix) + ")";
  };
  test::reset_platform();
  // The "Z" on the next line is a marker: if skip_line takes too little or too much, read_char
  // returns something else.
  platform().input = std::string(kBefore[spelling.before & 3]) + token + kAfter[spelling.after & 3] + "\nZ\n";
  std::uint16_t value = 0;
  char next = ' ';
  try {
    open_console();
    // These bounds admit every 16-bit value, so a refusal cannot come from the range.
    value = read_number(0, 65535);
    skip_line();
    next = read_char();
  } catch (const test::ProcessExit&) {
    return what() + " was refused: ..." + tail_of(platform().output);
  }
  if (value != spelling.value) return what() + " read back as " + std::to_string(value);
  if (next != 'Z') return what() + ": skip_line did not take exactly the rest of its line";
  return "";
}

std::string check_number_round_trips(const std::uint8_t* data, std::size_t size) {
  ByteSource bytes{data, size};
  // Empty input still gives one spelling, and 12 bytes give three, the last drawn after the data
  // has run out.
  std::size_t count = 1 + std::min<std::size_t>(size / 6, 15);
  for (std::size_t i = 0; i < count; ++i) {
    std::string broken = check_number_reads_back(spelling_from(bytes));
    if (!broken.empty()) return broken;
  }
  return "";
}

}  // namespace tambrix::fuzz
