#include <cstring>

#include "console/console.h"
#include "dialogue/dialogue.h"
#include "dialogue/run_state.h"
#include "fields/fields.h"

namespace tambrix {

namespace {

constexpr char kEntryNumberPrompt[] = "Enter record number to change : ";
constexpr std::uint16_t kLowestNumber = 0;
constexpr std::uint16_t kHighestNumber = 65535;

// The answers, one per field, each as wide as its field.
AnswerString<kNameWidth> name_answer;
AnswerString<kPhoneNumberWidth> phone_number_answer;
AnswerString<kBaudRateWidth> baud_rate_answer;
AnswerString<1> parity_answer;
AnswerString<1> data_bits_answer;
AnswerString<1> stop_bits_answer;

// Shows a field's current value, asks for the new one and takes a non-empty
// answer into the field as its span says.
template <Field field, std::size_t N, std::size_t M, std::size_t Capacity>
void ask_field(const char (&current_text)[N], const char (&prompt)[M], AnswerString<Capacity>& answer) {
  char* chars = field_chars(run.edited_entry, field);
  constexpr FieldSpan span = field_span(field);
  // On a pipe the current value's line is put together where it goes out.
  if (char* line = line_in_place(N - 1 + span.width); line != nullptr) [[likely]] {
    std::memcpy(line, current_text, N - 1);
    std::memcpy(line + N - 1, chars, span.width);
  } else {
    write_literal(current_text);
    write_line(chars, span.width);
  }
  write_literal(prompt);
  read_answer(answer);
  skip_line();
  if (answer.length == 0) return;
  if (field == Field::parity) {
    // Any other letter leaves the parity as it was.
    if (const char letter = parity_letter(answer.chars[0], false); letter != 0) *chars = letter;
  } else {
    take_answer(answer.chars, answer.length, span, chars);
  }
}

}  // namespace

void edit_entry() {
  write_literal(kEntryNumberPrompt);
  std::uint16_t entry_number = read_number(kLowestNumber, kHighestNumber);
  skip_line();
  // Only entries 1 to 56 exist; any other number would reach the records
  // before or after them, which must never be written.
  if (entry_number < 1 || entry_number > kEntryCount) return;
  run.current_record = record_of_entry(entry_number);

  DirectoryEntry& entry = run.edited_entry;
  seek_record(run.directory, run.current_record);
  read_record(run.directory);
  decode_entry(run.directory.record_buffer, entry);

  ask_field<Field::name>("Current name is - ", "Enter new name : ", name_answer);
  ask_field<Field::phone_number>("Current number is - ", "Enter new number : ", phone_number_answer);
  ask_field<Field::baud_rate>("Current baud rate is - ", "Enter new baud rate : ", baud_rate_answer);
  ask_field<Field::parity>("Current parity is - ", "Enter new parity : ", parity_answer);
  ask_field<Field::data_bits>("Current number of data bits is - ", "Enter new data bits : ", data_bits_answer);
  ask_field<Field::stop_bits>("Current number of stop bits is - ", "Enter new stop bits : ", stop_bits_answer);

  seek_record(run.directory, run.current_record);
  encode_entry(entry, run.directory.record_buffer);
  write_record(run.directory);
}

}  // namespace tambrix
