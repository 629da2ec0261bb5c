#include <cstring>

#include "console/console.h"
#include "dialogue/dialogue.h"
#include "dialogue/run_state.h"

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

template <std::size_t N>
void write_literal(const char (&text)[N]) {
  write_text(text, N - 1);
}

// Shows a field's current value and asks for the new one.
template <std::size_t N, std::size_t M, std::size_t Capacity>
void ask_field(const char (&current_text)[N], const char* field, std::size_t width,
               const char (&prompt)[M], AnswerString<Capacity>& answer) {
  write_literal(current_text);
  write_line(field, width);
  write_literal(prompt);
  read_answer(answer);
  skip_line();
}

// Only the lowercase letters n, e and o set the parity, as capitals.
void take_parity_letter(const AnswerString<1>& answer, char& field) {
  switch (answer.chars[0]) {
    case 'n': field = 'N'; break;
    case 'e': field = 'E'; break;
    case 'o': field = 'O'; break;
    default: break;
  }
}

}  // namespace

void take_left_justified(const char* answer, std::size_t length, char* field, std::size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, answer, length);
}

void take_right_justified(const char* answer, std::size_t length, char* field, std::size_t width) {
  std::size_t j = length;
  while (j > 0 && answer[j - 1] == ' ') --j;
  for (std::size_t position = width; position > 0; --position) {
    field[position - 1] = j > 0 ? answer[--j] : ' ';
  }
}

void edit_entry() {
  write_literal(kEntryNumberPrompt);
  std::uint16_t entry_number = read_number(kLowestNumber, kHighestNumber);
  skip_line();
  // Only entries 1 to 56 exist; any other number would reach the records
  // before or after them, which must never be written.
  if (entry_number < 1 || entry_number > kEntryCount) return;
  run.current_record = static_cast<std::uint16_t>(entry_number + kRecordsBeforeEntries);

  DirectoryEntry& entry = run.edited_entry;
  seek_record(run.directory, run.current_record);
  read_record(run.directory);
  decode_entry(run.directory.record_buffer, entry);

  ask_field("Current name is - ", entry.name, kNameWidth, "Enter new name : ", name_answer);
  if (name_answer.length > 0) take_left_justified(name_answer.chars, name_answer.length, entry.name, kNameWidth);

  ask_field("Current number is - ", entry.phone_number, kPhoneNumberWidth, "Enter new number : ",
            phone_number_answer);
  if (phone_number_answer.length > 0) {
    take_right_justified(phone_number_answer.chars, phone_number_answer.length, entry.phone_number, kPhoneNumberWidth);
  }

  ask_field("Current baud rate is - ", entry.baud_rate, kBaudRateWidth, "Enter new baud rate : ",
            baud_rate_answer);
  if (baud_rate_answer.length > 0) {
    take_right_justified(baud_rate_answer.chars, baud_rate_answer.length, entry.baud_rate, kBaudRateWidth);
  }

  ask_field("Current parity is - ", &entry.parity, 1, "Enter new parity : ", parity_answer);
  if (parity_answer.length > 0) take_parity_letter(parity_answer, entry.parity);

  ask_field("Current number of data bits is - ", &entry.data_bits, 1, "Enter new data bits : ",
            data_bits_answer);
  if (data_bits_answer.length > 0) entry.data_bits = data_bits_answer.chars[0];

  ask_field("Current number of stop bits is - ", &entry.stop_bits, 1, "Enter new stop bits : ",
            stop_bits_answer);
  if (stop_bits_answer.length > 0) entry.stop_bits = stop_bits_answer.chars[0];

  seek_record(run.directory, run.current_record);
  encode_entry(entry, run.directory.record_buffer);
  write_record(run.directory);
}

}  // namespace tambrix
