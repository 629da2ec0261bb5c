#include "support/fuzz_properties.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "directory/directory.h"
#include "sample/sample_directory.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix::fuzz {

namespace {

using test::Bytes;
using test::kClearHome;
using test::kCommandPrompt;
using test::kDataFormat;
using test::kOperation;
using test::kReportStart;
using test::platform;
using test::record_of;
using test::report;

const std::string kScreenStart = kClearHome + test::kHeadings;

constexpr std::size_t kImageLimit = 9000;
constexpr std::size_t kEntryLineLength = 72;
constexpr std::uint64_t kFirstEntryBlock = 1;
constexpr std::uint64_t kLastEntryBlock = (kLastEntryRecord - 1) * kRecordSize / kBlockSize;

// Hands out the input's bytes in turn, and zeros once they run out.
struct ByteSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  std::string rest() const { return std::string(reinterpret_cast<const char*>(data) + at, size - at); }
};

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The end of `output` for the messages: the last report, or its last bytes.
std::string tail_of(const std::string& output) {
  std::size_t start = output.rfind(kReportStart);
  if (start == std::string::npos) start = output.size() > 80 ? output.size() - 80 : 0;
  return output.substr(start);
}

// `bytes` for a message: printable ASCII as it is, every other byte as \xHH.
std::string visible(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return text;
}

// What a question's read was doing when the run ended.
enum class Step { character, number, answer, skip };

// Asks for an answer of capacity `Capacity` whose positions were filled
// beforehand, and checks what the read left in it.
template <std::size_t Capacity>
std::string ask_answer(bool raw_input) {
  constexpr char kUntouched = static_cast<char>(0xA5);
  AnswerString<Capacity> answer;
  std::memset(answer.chars, kUntouched, Capacity);
  read_answer(answer);
  if (answer.length > Capacity) {
    return "an answer of capacity " + std::to_string(Capacity) + " got length " + std::to_string(answer.length);
  }
  for (std::size_t i = answer.length; i < Capacity; ++i) {
    if (answer.chars[i] != kUntouched) return "read_answer wrote position " + std::to_string(i + 1) + " past its length";
  }
  for (std::size_t i = 0; raw_input && i < answer.length; ++i) {
    if (answer.chars[i] == '\n' || answer.chars[i] == '\x1a') return "an answer holds a line end or a Ctrl-Z";
  }
  return "";
}

std::string ask_question(unsigned kind, std::size_t index, std::uint16_t lower, std::uint16_t upper,
                         bool raw_input, Step& step) {
  write_text("? ", 2);
  switch (kind) {
    case 0:
      step = Step::character;
      read_char();
      break;
    case 1: {
      step = Step::number;
      std::uint16_t value = read_number(lower, upper);
      if (value < lower || value > upper) {
        return "read_number(" + std::to_string(lower) + ", " + std::to_string(upper) + ") accepted " +
               std::to_string(value);
      }
      break;
    }
    case 2: {
      step = Step::answer;
      std::string broken = ask_answer<kNameWidth>(raw_input);
      if (!broken.empty()) return broken;
      break;
    }
    default: {
      step = Step::answer;
      std::size_t which = index / 4 % 3;
      std::string broken = which == 0   ? ask_answer<kPhoneNumberWidth>(raw_input)
                           : which == 1 ? ask_answer<kBaudRateWidth>(raw_input)
                                        : ask_answer<1>(raw_input);
      if (!broken.empty()) return broken;
      break;
    }
  }
  step = Step::skip;
  skip_line();
  return "";
}

// How each six bytes of input spell a number: value, radix, then the form.
NumberSpelling spelling_from(ByteSource& bytes) {
  NumberSpelling spelling;
  std::uint8_t low = bytes.next();
  spelling.value = static_cast<std::uint16_t>(low | bytes.next() << 8);
  spelling.radix = 2 + bytes.next() % 35;
  std::uint8_t form = bytes.next();
  std::uint8_t zeros = bytes.next();
  spelling.plain_decimal = form & 1;
  spelling.plus_sign = form & 2;
  spelling.radix_left_out = form & 4;
  spelling.before = (form >> 3) & 3;
  spelling.after = (form >> 5) & 3;
  spelling.radix_zeros = (form & 0x80) ? zeros >> 5 : 0;
  spelling.digit_zeros = zeros & 31;
  spelling.uppercase_mask = bytes.next();
  return spelling;
}

// A number as its decimal digits, most significant first, without leading
// zeros ("0" for zero). Growing a digit string cannot wrap around.
using DecimalDigits = std::string;

DecimalDigits times_plus(const DecimalDigits& value, unsigned factor, unsigned addend) {
  DecimalDigits result;
  unsigned carry = addend;
  for (auto digit = value.rbegin(); digit != value.rend(); ++digit) {
    carry += static_cast<unsigned>(*digit - '0') * factor;
    result.insert(result.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  for (; carry != 0; carry /= 10) result.insert(result.begin(), static_cast<char>('0' + carry % 10));
  std::size_t first = result.find_first_not_of('0');
  return first == std::string::npos ? "0" : result.substr(first);
}

// Below 0, 0 or above 0 as `value` is below, equal to or above `number`.
int compare(const DecimalDigits& value, unsigned number) {
  DecimalDigits other = std::to_string(number);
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

TokenValue evaluate_token(const std::string& token) {
  TokenValue result;
  if (token.empty()) return result;
  std::string body = token;
  if (body[0] == '+' || body[0] == '-') {
    result.negative = body[0] == '-';
    body.erase(0, 1);
  }
  if (body.find_first_of("+-") != std::string::npos) return result;
  std::size_t hash = body.find('#');
  std::string radix_digits = hash == std::string::npos ? "" : body.substr(0, hash);
  std::string digits = hash == std::string::npos ? body : body.substr(hash + 1);
  if (digits.find('#') != std::string::npos) return result;
  unsigned radix = 10;
  if (hash != std::string::npos) {
    DecimalDigits given = "0";
    for (char c : radix_digits) {
      if (c < '0' || c > '9') return result;
      given = times_plus(given, 10, static_cast<unsigned>(c - '0'));
    }
    if (compare(given, 36) > 0) return result;
    radix = given == "0" ? 16 : static_cast<unsigned>(std::stoul(given));
  }
  for (char c : digits) {
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a') + 10
                     : c >= 'A' && c <= 'Z' ? static_cast<unsigned>(c - 'A') + 10
                                            : 99;
    if (digit >= radix) return result;
    result.value = times_plus(result.value, radix, digit);
  }
  result.number = true;
  return result;
}

// What the dialogue target runs on, taken apart from its input.
enum class Fault { none, read, write, sync };

struct DialogueSetup {
  std::string file_name = "tambrix.dir";
  bool openable = true;
  Bytes image;
  bool input_terminal = false;
  bool output_terminal = false;
  Fault fault = Fault::none;
  int fault_call = 0;  // which read or write fails, from 1
  std::string input;
};

DialogueSetup dialogue_setup(const std::uint8_t* data, std::size_t size) {
  ByteSource bytes{data, size};
  DialogueSetup setup;
  std::uint8_t flags = bytes.next();
  setup.fault_call = 1 + bytes.next() % 32;
  std::uint8_t low = bytes.next();
  std::size_t length = static_cast<std::size_t>(low | bytes.next() << 8) % (kImageLimit + 1);
  switch (flags & 3) {
    case 2: setup.file_name = "TAMBRIX.DIR"; break;
    case 3: setup.openable = false; break;
    default: break;
  }
  if (flags & 4) {
    setup.image = sample_directory_image(length);
  } else {
    std::size_t take = std::min(length, size - bytes.at);
    setup.image.assign(data + bytes.at, data + bytes.at + take);
    bytes.at += take;
  }
  setup.input_terminal = flags & 8;
  setup.output_terminal = flags & 16;
  switch (flags >> 5) {
    case 5: setup.fault = Fault::read; break;
    case 6: setup.fault = Fault::write; break;
    case 7: setup.fault = Fault::sync; break;
    default: break;
  }
  setup.input = bytes.rest();
  return setup;
}

struct DialogueRun {
  std::string output;
  int status = -1;
  Bytes file;
  std::vector<test::FileWrite> writes;
  int reads = 0;
  int open_handles = 0;
};

DialogueRun run_dialogue(const DialogueSetup& setup) {
  test::reset_platform();
  test::Platform& p = platform();
  p.files[setup.file_name] = setup.image;
  if (!setup.openable) p.unopenable.push_back(setup.file_name);
  p.input_terminal = setup.input_terminal;
  p.output_terminal = setup.output_terminal;
  if (setup.fault == Fault::read) p.fail_read_call = setup.fault_call;
  if (setup.fault == Fault::write) p.fail_write_call = setup.fault_call;
  p.fail_sync = setup.fault == Fault::sync;
  test::RunOutcome outcome = test::run_whole_program(setup.input);
  DialogueRun run;
  run.output = outcome.output;
  run.status = outcome.status;
  run.file = p.files[setup.file_name];
  run.writes = p.file_writes;
  run.reads = p.calls.reads_at;
  run.open_handles = p.open_handles;
  return run;
}

// Lays the write into `file`, growing it to the end of the block.
void apply(Bytes& file, const test::FileWrite& write) {
  std::size_t end = static_cast<std::size_t>(write.offset) + write.bytes.size();
  if (file.size() < end) file.resize(end, 0);
  std::copy(write.bytes.begin(), write.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(write.offset));
}

// Checks each write against the file as it stood before it; leaves in
// `file` the image with every successful write laid in.
std::string check_writes(const DialogueSetup& setup, const DialogueRun& run, Bytes& file) {
  bool read_failed = setup.fault == Fault::read && run.reads >= setup.fault_call;
  for (std::size_t i = 0; i < run.writes.size(); ++i) {
    const test::FileWrite& write = run.writes[i];
    std::string which = "write " + std::to_string(i + 1) + " at byte " + std::to_string(write.offset);
    if (write.bytes.size() != kBlockSize || write.offset % kBlockSize != 0) return which + " is not one whole block";
    std::uint64_t block = write.offset / kBlockSize;
    if (block < kFirstEntryBlock) return which + " overwrites records 1 to 4";
    if (block > kLastEntryBlock) return which + " lies past record 60";
    if (read_failed && write.reads_before >= setup.fault_call) return which + " comes after a failed read";
    if (i > 0 && !run.writes[i - 1].succeeded) return which + " comes after a failed write";

    bool within_file = write.offset < file.size();
    int changed = -1;
    for (std::size_t slot = 0; slot < kBlockSize / kRecordSize; ++slot) {
      std::size_t record = static_cast<std::size_t>(block) * 4 + slot + 1;
      Bytes before = record_of(file, record);
      const std::uint8_t* after = write.bytes.data() + slot * kRecordSize;
      if (std::equal(before.begin(), before.end(), after)) continue;
      if (changed >= 0) return which + " changes records " + std::to_string(changed) + " and " + std::to_string(record);
      changed = static_cast<int>(record);
      // A record past the end of the file starts from whatever the record
      // buffer held; within it the editor changes only the six fields.
      for (std::size_t offset = 0; within_file && offset < kRecordSize; ++offset) {
        if (!is_field_byte(offset) && before[offset] != after[offset]) {
          return which + " changes byte " + std::to_string(offset) + " of record " + std::to_string(record) +
                 ", which is no field";
        }
      }
    }
    if (write.succeeded) apply(file, write);
  }
  return "";
}

// The ending the run's output must have, given what went wrong.
std::string check_ending(const DialogueSetup& setup, const DialogueRun& run) {
  const std::string& output = run.output;
  if (!setup.openable) {
    if (output != test::kNotFoundScreen) return "an unopenable file did not give the not-found message alone";
    return run.writes.empty() ? "" : "an unopenable file was written";
  }
  std::string name = setup.file_name;
  std::string hard_data = report("Hard data error in file " + name, kCodeReadFailed);
  std::string device_full = report("Device full error in file " + name, kCodeWriteBackFailed);

  bool read_failed = setup.fault == Fault::read && run.reads >= setup.fault_call;
  bool write_failed = std::any_of(run.writes.begin(), run.writes.end(),
                                  [](const test::FileWrite& write) { return !write.succeeded; });
  bool wrote = std::any_of(run.writes.begin(), run.writes.end(),
                           [](const test::FileWrite& write) { return write.succeeded; });
  bool sync_failed = setup.fault == Fault::sync && wrote;
  if (read_failed != contains(output, hard_data)) {
    return read_failed ? "a failed read was not reported" : "a hard data error was reported without a failed read";
  }
  if ((write_failed || sync_failed) != contains(output, device_full)) {
    return write_failed || sync_failed ? "a change that did not reach the disk was not reported"
                                       : "a device full error was reported without a failed write";
  }
  for (const std::string& ending :
       {kClearHome, hard_data, device_full, report(kOperation, kCodeEndOfInput),
        report(kDataFormat, kCodeNumberTooLong),
        report(kDataFormat, kCodeBadNumber)}) {
    if (ends_with(output, ending)) return "";
  }
  return "the run ended neither normally nor with a report: ..." + tail_of(output);
}

// Builds the entry line of `entry` from its record in `file`. `checked`
// marks each column: 'y' the program's own text, 'f' a field, 'n' a field of
// a record whose block lies past the end of the file: such a line shows
// whatever the record buffer held.
void expected_entry_line(unsigned entry, const Bytes& file, std::string& line, std::string& checked) {
  std::size_t record = entry + kRecordsBeforeEntries;
  bool known = (record - 1) * kRecordSize / kBlockSize * kBlockSize < file.size();
  Bytes bytes = record_of(file, record);
  auto field = [&](std::size_t offset, std::size_t width) {
    line.append(reinterpret_cast<const char*>(bytes.data()) + offset, width);
    checked.append(width, known ? 'f' : 'n');
  };
  auto fixed = [&](const std::string& text) {
    line += text;
    checked.append(text.size(), 'y');
  };
  std::string number = std::to_string(entry);
  fixed(std::string(3 - number.size(), ' ') + number);
  field(kNameOffset, kNameWidth);
  field(kPhoneNumberOffset, kPhoneNumberWidth);
  fixed("  ");
  field(kBaudRateOffset, kBaudRateWidth);
  fixed("    ");
  field(kParityOffset, 1);
  fixed("        ");
  field(kDataBitsOffset, 1);
  fixed("        ");
  field(kStopBitsOffset, 1);
  fixed("\r\n");
}

// Every screen must show the file as it stands with the changes made before
// the screen was drawn (a change reaches the file while the screen after it
// is drawn, and that screen already shows it). With `kept_raw` (the bytes of
// this pipe-mode output that a terminal got unconverted), no field byte may
// be one of them.
std::string check_screens(const DialogueSetup& setup, const DialogueRun& run,
                          const std::vector<bool>* kept_raw = nullptr) {
  const std::string& output = run.output;
  bool file_fault = setup.fault != Fault::none;
  std::size_t at = output.find(kScreenStart);
  for (int screen = 1; at != std::string::npos; ++screen) {
    Bytes shown = setup.image;
    for (const test::FileWrite& write : run.writes) {
      if (write.output_length <= at) apply(shown, write);
    }
    std::size_t position = at + kScreenStart.size();
    std::string where = "screen " + std::to_string(screen);
    if (output.compare(position, kReportStart.size(), kReportStart) == 0 && file_fault) break;
    std::string first_number = output.substr(position, 3);
    unsigned first = first_number == "  1" ? 1 : first_number == " 23" ? 23 : first_number == " 45" ? 45 : 0;
    if (first == 0) return where + " does not begin with entry 1, 23 or 45";
    unsigned last = std::min(first + 21, unsigned{kEntryCount});
    bool cut_short = false;
    for (unsigned entry = first; entry <= last; ++entry) {
      if (output.compare(position, kReportStart.size(), kReportStart) == 0) {
        if (!file_fault) return where + " was cut short by a report at entry " + std::to_string(entry);
        cut_short = true;
        break;
      }
      std::string line, checked;
      expected_entry_line(entry, shown, line, checked);
      std::string got = output.substr(position, kEntryLineLength);
      if (got.size() != line.size()) return where + " ends inside the line of entry " + std::to_string(entry);
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (checked[i] != 'n' && got[i] != line[i]) {
          return where + ": column " + std::to_string(i + 1) + " of entry " + std::to_string(entry) +
                 " differs from the file";
        }
        if (checked[i] != 'y' && kept_raw != nullptr && (*kept_raw)[position + i]) {
          return where + ": column " + std::to_string(i + 1) + " of entry " + std::to_string(entry) +
                 " reached the terminal as a control byte, not as its glyph";
        }
      }
      position += kEntryLineLength;
    }
    if (!cut_short && output.compare(position, kCommandPrompt.size(), kCommandPrompt) != 0) {
      return where + " is not followed by the command prompt";
    }
    at = output.find(kScreenStart, position);
  }
  return "";
}

bool same_writes(const std::vector<test::FileWrite>& a, const std::vector<test::FileWrite>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.offset == y.offset && x.bytes == y.bytes && x.succeeded == y.succeeded;
         });
}

// Decodes `output` as UTF-8 and checks that it holds no control character
// (U+0000 to U+001F, U+007F to U+009F) but the program's own: the escape
// sequences of clear_screen and home_cursor, CR LF, and the LF that stands
// for the Enter nobody echoed when standard input is no terminal.
std::string check_controls(const std::string& output, bool input_terminal) {
  static const std::string kOwnEscapes[] = {"\x1b[0m", "\x1b[2J", "\x1b[H"};
  auto byte_at = [&](std::size_t i) { return i < output.size() ? static_cast<std::uint8_t>(output[i]) : 0u; };
  for (std::size_t at = 0; at < output.size();) {
    std::string where = " at output byte " + std::to_string(at);
    unsigned lead = byte_at(at);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) return "the terminal got no UTF-8" + where;
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
      unsigned next = byte_at(at + i);
      if ((next & 0xC0) != 0x80) return "the terminal got no UTF-8" + where;
      code_point = code_point << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kLeast[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return "the terminal got no UTF-8" + where;
    }
    bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
    if (!control) {
      at += length;
      continue;
    }
    if (code_point == '\r' && byte_at(at + 1) == '\n') {
      at += 2;
      continue;
    }
    if (code_point == '\n' && !input_terminal) {
      at += 1;
      continue;
    }
    auto own = std::find_if(std::begin(kOwnEscapes), std::end(kOwnEscapes),
                            [&](const std::string& escape) { return output.compare(at, escape.size(), escape) == 0; });
    if (own == std::end(kOwnEscapes)) return "the terminal got control character " + std::to_string(code_point) + where;
    at += own->size();
  }
  return "";
}

// Lines the terminal output up with the pipe-mode output of the same run:
// each byte of the latter must stand in the former as its glyph, or else be
// a CR, LF or ESC kept as it is (a glyph never begins with one, so the two
// cannot be confused). Marks in `kept_raw` the bytes that were kept.
std::string match_glyphs(const std::string& on_pipe, const std::string& on_terminal, std::vector<bool>& kept_raw) {
  kept_raw.assign(on_pipe.size(), false);
  std::size_t at = 0;
  for (std::size_t i = 0; i < on_pipe.size(); ++i) {
    char byte = on_pipe[i];
    std::string shown = test::glyph(static_cast<std::uint8_t>(byte));
    if (on_terminal.compare(at, shown.size(), shown) == 0) {
      at += shown.size();
    } else if ((byte == '\r' || byte == '\n' || byte == '\x1b') && at < on_terminal.size() && on_terminal[at] == byte) {
      kept_raw[i] = true;
      ++at;
    } else {
      return "byte " + std::to_string(i) + " of the pipe output (" +
             std::to_string(static_cast<std::uint8_t>(byte)) + ") is not shown as its glyph on the terminal";
    }
  }
  return at == on_terminal.size() ? "" : "the terminal output goes on past the pipe output's";
}

// On a terminal the run must do what it does on a pipe, and write the same
// output with every byte the dialogue shows as its one glyph. A second
// pipe-mode run on the image with every byte changed tells which output
// bytes come from the file: none of them may reach the terminal as a
// control byte, nor may a byte in the field columns of a listing screen.
std::string check_terminal_output(const DialogueSetup& setup, const DialogueRun& run) {
  std::string broken = check_controls(run.output, setup.input_terminal);
  if (!broken.empty()) return broken;
  DialogueSetup on_pipe = setup;
  on_pipe.output_terminal = false;
  DialogueRun reference = run_dialogue(on_pipe);
  if (reference.status != run.status || reference.file != run.file || !same_writes(reference.writes, run.writes)) {
    return "on a terminal the run did otherwise with the file than on a pipe";
  }
  std::vector<bool> kept_raw;
  broken = match_glyphs(reference.output, run.output, kept_raw);
  if (!broken.empty()) return broken;

  DialogueSetup flipped = on_pipe;
  for (std::uint8_t& byte : flipped.image) byte = static_cast<std::uint8_t>(byte ^ 0x80);
  std::string flipped_output = run_dialogue(flipped).output;
  if (flipped_output.size() != reference.output.size()) return "the run depends on the bytes of the file";
  for (std::size_t i = 0; i < kept_raw.size(); ++i) {
    if (kept_raw[i] && flipped_output[i] != reference.output[i]) {
      return "byte " + std::to_string(i) + " of the output comes from the file and reached the terminal unconverted";
    }
  }
  return check_screens(on_pipe, reference, &kept_raw);
}

}  // namespace

std::string check_console_input(const std::uint8_t* data, std::size_t size) {
  ByteSource bytes{data, size};
  std::uint8_t script = bytes.next();
  std::uint8_t setup = bytes.next();
  static constexpr std::uint16_t kBounds[4][2] = {{0, 65535}, {0, 65535}, {1, 56}, {65535, 65535}};
  static constexpr std::size_t kChunks[8] = {1 << 20, 4096, 1, 2, 3, 7, 126, 127};
  std::uint16_t lower = kBounds[(setup >> 1) & 3][0];
  std::uint16_t upper = kBounds[(setup >> 1) & 3][1];

  test::reset_platform();
  platform().input = bytes.rest();
  platform().input_terminal = setup & 1;
  platform().input_chunk = kChunks[(setup >> 3) & 7];
  bool raw_input = !platform().input_terminal;
  // Every question finishes a console line, and each line but the last
  // takes at least one byte; so the input runs out within this many.
  const std::size_t most_questions = platform().input.size();
  Step step = Step::character;
  try {
    open_console();
    for (std::size_t asked = 0;; ++asked) {
      if (asked > most_questions) return "question " + std::to_string(asked + 1) + " and the input has not ended";
      std::string broken = ask_question((script >> (2 * (asked % 4))) & 3, asked, lower, upper, raw_input, step);
      if (!broken.empty()) return broken;
    }
  } catch (const test::ProcessExit& exit) {
    if (exit.status != 0) return "exit status " + std::to_string(exit.status);
  }
  const std::string& output = platform().output;
  bool ended = ends_with(output, report(kOperation, kCodeEndOfInput));
  if (step == Step::number) {
    ended = ended || ends_with(output, report(kDataFormat, kCodeNumberTooLong)) ||
            ends_with(output, report(kDataFormat, kCodeBadNumber));
  }
  if (!ended) return "the input ended without the right report: ..." + tail_of(output);
  std::size_t start = output.rfind(kReportStart);
  // On a terminal its echo ends the lines, but a line the end of the input
  // cut short gets its line end from the program.
  if (output.find_first_not_of(raw_input ? "? \n" : "? \r\n") < start) {
    return "something besides prompts and line ends was written";
  }
  return "";
}

std::string check_number_tokens(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint16_t kBounds[4][2] = {{0, 65535}, {0, 65535}, {1, 56}, {65535, 65535}};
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
    bool accepted = token.size() <= kNumberTokenCapacity && expected.number && !expected.negative &&
                    compare(expected.value, lower) >= 0 && compare(expected.value, upper) <= 0;
    std::uint16_t code = token.size() > kNumberTokenCapacity ? kCodeNumberTooLong : kCodeBadNumber;
    std::string what = "\"" + token + "\" within " + std::to_string(lower) + " to " + std::to_string(upper);

    test::reset_platform();
    platform().input = token + "\n";
    std::uint16_t value = 0;
    try {
      open_console();
      value = read_number(lower, upper);
    } catch (const test::ProcessExit&) {
      if (accepted) return what + " is " + expected.value + " but was refused: ..." + tail_of(platform().output);
      if (!ends_with(platform().output, report("Data format error in file USER", code))) {
        return what + " was refused without error code " + std::to_string(code) + ": ..." +
               tail_of(platform().output);
      }
      continue;
    }
    if (!accepted) {
      return what + " was accepted as " + std::to_string(value) + " but is " +
             (expected.number ? (expected.negative ? "-" : "") + expected.value : "no number");
    }
    if (std::to_string(value) != expected.value) return what + " is " + expected.value + " but read as " + std::to_string(value);
  }
  return "";
}

std::string check_keys_leave_no_trace(const std::uint8_t* data, std::size_t size) {
  // As terminals send them: arrows, an SS3 and a CSI function key, a
  // modified arrow, the Linux console's F1, bracketed paste's start, and Alt
  // with a letter, a glyph, Enter and an arrow.
  static const char* const kKeys[] = {
      "\x1b[D", "\x1b[C", "\x1bOP", "\x1b[15~", "\x1b[1;5C", "\x1b[[A",
      "\x1b[200~", "\x1bx", "\x1b\xc3\xbc", "\x1b\r", "\x1b\x1b[A",
  };
  constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
  ByteSource bytes{data, size};
  bytes.next();
  bytes.next();
  const std::string rest = bytes.rest();
  std::size_t line_end = std::min(rest.find('\n'), rest.size());
  std::string line;
  for (std::size_t i = 0; i < line_end; ++i) {
    if (rest[i] != '\x1b' && rest[i] != '\x1a') line += rest[i];
  }
  const std::string choices = line_end < rest.size() ? rest.substr(line_end + 1) : "";
  std::string typed;
  for (std::size_t place = 0; place <= line.size(); ++place) {
    std::uint8_t choice = place < choices.size() ? static_cast<std::uint8_t>(choices[place]) : 0;
    if (choice >= 0x80) typed += kKeys[choice % kKeyCount];
    if (place < line.size()) typed += line[place];
  }

  // The answer read from `input`, or how the run ended, and all it wrote.
  auto read_back = [](const std::string& input) {
    test::reset_platform();
    platform().input = input;
    platform().input_terminal = true;
    std::string result;
    try {
      open_console();
      std::uint8_t length = 0;
      char chars[kConsoleLineCapacity];
      read_answer(length, chars, sizeof chars);
      skip_line();
      flush_console_output();
      result = "answer " + std::string(chars, length);
    } catch (const test::ProcessExit& exit) {
      result = "ended with status " + std::to_string(exit.status);
    }
    return result + ", output " + platform().output;
  };
  for (const char* line_end_typed : {"\n", ""}) {
    std::string alone = read_back(line + line_end_typed);
    std::string with_keys = read_back(typed + line_end_typed);
    if (with_keys != alone) {
      return "keys in a typed line left a trace: " + visible(typed + line_end_typed) + " gave " +
             visible(with_keys) + " instead of " + visible(alone);
    }
  }
  return "";
}

std::string number_token(const NumberSpelling& spelling) {
  unsigned radix = spelling.plain_decimal ? 10 : spelling.radix;
  std::string digits;
  unsigned rest = spelling.value;
  do {
    unsigned digit = rest % radix;
    digits.insert(digits.begin(), static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    rest /= radix;
  } while (rest != 0);
  std::size_t letter = 0;
  for (char& c : digits) {
    if (c >= 'a' && (spelling.uppercase_mask >> (letter++ % 8) & 1)) c = static_cast<char>(c - 'a' + 'A');
  }

  std::string sign = spelling.plus_sign ? "+" : "";
  std::string radix_text;
  if (!spelling.plain_decimal) {
    radix_text = spelling.radix == 16 && spelling.radix_left_out ? "" : std::to_string(spelling.radix);
    std::size_t used = sign.size() + radix_text.size() + 1 + digits.size();
    radix_text.insert(0, std::min(spelling.radix_zeros, kNumberTokenCapacity - used), '0');
    radix_text += '#';
  }
  std::size_t used = sign.size() + radix_text.size() + digits.size();
  digits.insert(0, std::min(spelling.digit_zeros, kNumberTokenCapacity - used), '0');
  return sign + radix_text + digits;
}

std::string check_number_reads_back(const NumberSpelling& spelling) {
  static const char* const kBefore[] = {"", " \t", "\n\n", "\f  "};
  static const char* const kAfter[] = {"", "  xyz", ".5", ",7"};
  std::string token = number_token(spelling);
  std::string what = "\"" + token + "\" (" + std::to_string(spelling.value) + " in radix " +
                     std::to_string(spelling.plain_decimal ? 10 : spelling.radix) + ")";
  test::reset_platform();
  platform().input = std::string(kBefore[spelling.before & 3]) + token + kAfter[spelling.after & 3] + "\nZ\n";
  std::uint16_t value = 0;
  char next = ' ';
  try {
    open_console();
    value = read_number(0, 65535);
    skip_line();
    next = read_char();
  } catch (const test::ProcessExit&) {
    return what + " was refused: ..." + tail_of(platform().output);
  }
  if (value != spelling.value) return what + " read back as " + std::to_string(value);
  if (next != 'Z') return what + ": skip_line did not take exactly the rest of its line";
  return "";
}

std::string check_number_round_trips(const std::uint8_t* data, std::size_t size) {
  ByteSource bytes{data, size};
  std::size_t count = 1 + std::min<std::size_t>(size / 6, 15);
  for (std::size_t i = 0; i < count; ++i) {
    std::string broken = check_number_reads_back(spelling_from(bytes));
    if (!broken.empty()) return broken;
  }
  return "";
}

std::string check_whole_dialogue(const std::uint8_t* data, std::size_t size) {
  DialogueSetup setup = dialogue_setup(data, size);
  DialogueRun run = run_dialogue(setup);
  if (run.status != 0) return "the run ended with exit status " + std::to_string(run.status);
  if (run.open_handles != 0) return "the run left the directory file open";
  std::string broken = check_ending(setup, run);
  if (broken.empty()) {
    Bytes file = setup.image;
    broken = check_writes(setup, run, file);
    if (broken.empty() && run.file != file) broken = "the file holds more than its image and the writes";
  }
  if (broken.empty()) broken = setup.output_terminal ? check_terminal_output(setup, run) : check_screens(setup, run);
  if (!broken.empty()) return broken;

  DialogueRun again = run_dialogue(setup);
  if (again.output != run.output || again.file != run.file || !same_writes(again.writes, run.writes) ||
      again.status != run.status) {
    return "a second run on the same input did something else";
  }
  return "";
}

}  // namespace tambrix::fuzz
