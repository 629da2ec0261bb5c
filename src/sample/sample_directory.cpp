/*
 * Builds a fictional directory in memory, byte for byte, from one table of entries and an
 * arithmetic filler. sample_directory_image asks sample_record for records 1, 2, 3 and so on and
 * joins them until the wanted length is reached. sample_record first covers a whole record with
 * filler and then, for a record that holds an entry, stores the six fields over it with put, so
 * the bytes between fields keep their filler. Nothing here is random or kept between calls: the
 * same record number gives the same bytes each time, which lets a test work out what a file should
 * still contain. The table is checked against the field widths when the program is built.
 */
#include "sample/sample_directory.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "fields/fields.h"

namespace tambrix {
namespace {

// One row of the table. An empty entry must have nullptr for both texts, 0 for the rate and blanks
// for the three characters: sample_entry_is_empty looks at the name alone, while sample_record
// stores all six fields.
struct SampleEntry {
  const char* name;  // nullptr: the entry is empty
  const char* phone_number;
  // At most 9999, which entries_fit enforces; 0 is stored as blanks, not as the digit 0.
  unsigned baud_rate;
  // This and the next two are single characters with no NUL after them, so they are stored with an
  // explicit length of 1.
  char parity;
  char data_bits;
  char stop_bits;
};

// Invented names; the numbers use the 555-01xx range kept for fiction.
constexpr SampleEntry kEntries[kEntryCount] = {
    {"Riverbend Mail Exchange", "555-0101", 2400, 'N', '8', '1'},
    {"Copper Kettle BBS", "(312) 555-0199", 1200, 'N', '8', '1'},
    {"Night Owl Terminal", "555-0142", 9600, 'N', '8', '1'},
    {"Marta Quellen", "617 555-0108", 300, 'E', '7', '1'},
    {"Lakeshore Data Line", "1-206-555-0113", 2400, 'N', '8', '1'},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {"Tri-County Sysop Network", "(919) 555-0127", 1200, 'E', '7', '1'},
    {"The Dusty Modem", "555-0150", 300, 'N', '8', '2'},
    {"Greenhollow Library", "9,555-0164", 2400, 'O', '7', '1'},
    {"Orrin's Workbench", "555-0171", 1200, 'N', '8', '1'},
    {"Pine Ridge Users Group", "(503) 555-0118", 9600, 'N', '8', '1'},
    {"Max", "555-0133", 2400, 'N', '8', '1'},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {"Harbor Lights Board", "415 555-0186", 2400, 'E', '7', '1'},
    {"Quillfeather Archive", "555-0102", 1200, 'N', '8', '1'},
    {"Bramble & Thorn", "(802) 555-0145", 300, 'O', '7', '2'},
    {"Westfield Ham Radio", "555-0159", 1200, 'N', '8', '1'},
    {"Juniper Street Office", "1-312-555-0120", 9600, 'N', '8', '1'},
    {"Cobalt Frontier", "555-0177", 2400, 'N', '8', '1'},
    {"Tessaly Vorn", "555-0114", 1200, 'E', '7', '1'},
    {"Foxglove Software Depot", "(206) 555-0192", 2400, 'N', '8', '1'},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {"Glass Lantern BBS", "555-0139", 9600, 'N', '8', '1'},
    {"Red Barn Co-op", "555-0105", 300, 'E', '7', '1'},
    {"Saltmarsh Weather Desk", "919 555-0168", 1200, 'N', '8', '2'},
    {"Iron Gate Exchange", "555-0183", 2400, 'N', '8', '1'},
    {"Uncle Bertram", "(617) 555-0111", 1200, 'O', '7', '1'},
    {"Midnight Relay 2", "555-0146", 2400, 'N', '8', '1'},
    {"Maple Hollow School", "555-0124", 1200, 'E', '7', '1'},
    {"Starling Point", "1-415-555-0157", 9600, 'N', '8', '1'},
    {"Gearwheel Forum", "555-0190", 2400, 'N', '8', '1'},
    {"Lindqvist Accounting", "(312) 555-0136", 1200, 'E', '7', '2'},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {"Blue Heron Reading Room", "555-0109", 300, 'N', '8', '1'},
    {"Crossroads Node 7", "555-0172", 2400, 'N', '8', '1'},
    {"Wren & Fable Games", "503 555-0153", 9600, 'N', '8', '1'},
    {"Tinker's Attic", "555-0117", 1200, 'O', '7', '1'},
    {"Kestrel Flight Club", "(415) 555-0184", 2400, 'E', '7', '1'},
    {"Amberline Freight", "555-0128", 1200, 'N', '8', '1'},
    {"Old Mill Genealogy", "555-0161", 300, 'E', '7', '1'},
    {"Sundial Chess Ladder", "9,802-555-0147", 2400, 'N', '8', '1'},
    {"Polly Ashgrove", "555-0194", 1200, 'N', '8', '1'},
    {"North Fork Clinic", "(206) 555-0130", 9600, 'N', '8', '2'},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {"Velvet Static", "555-0175", 2400, 'N', '8', '1'},
    {"Canal Street Traders", "617 555-0122", 1200, 'E', '7', '1'},
    {"Lighthouse Keepers", "555-0140", 2400, 'O', '7', '1'},
    {"Thistledown Poetry", "555-0103", 300, 'N', '8', '1'},
    {"Granite Peak Outfitters", "(503) 555-0166", 9600, 'N', '8', '1'},
    {"Echo Valley Echo Mail", "555-0188", 2400, 'N', '8', '1'},
    {nullptr, nullptr, 0, ' ', ' ', ' '},
    {"Silverfin Aquarium Club", "1-919-555-0155", 1200, 'N', '8', '1'},
    {"Brass Compass Maps", "555-0116", 2400, 'E', '7', '1'},
    {"Hilltop Radio Relay", "(802) 555-0179", 1200, 'N', '8', '2'},
    {"Last Stop Caboose BBS", "555-0198", 9600, 'N', '8', '1'},
};

// Filler for bytes that carry no field: 01h-FEh, never 00h. Each multiplier
// is prime to 254, so a byte differs from the one at the same offset of the
// next record and from its neighbours in the same record.
std::uint8_t filler(unsigned record_number, std::size_t offset) {
  // Unsigned arithmetic, reduced to 0 to 253 and then raised by 1. Offset 0 of record 1 gives 97 +
  // 5 = 102, so the byte is 103; offset 0 of record 5, the first with an entry, gives 365 + 17 =
  // 382, which leaves 128, so the byte is 129.
  unsigned value;
  if (record_number < kFirstEntryRecord) {
    value = record_number * 97u + static_cast<unsigned>(offset) * 41u + 5u;
  } else if (record_number < kFirstEntryRecord + kEntryCount) {
    value = record_number * 73u + static_cast<unsigned>(offset) * 29u + 17u;
  } else {
    // Records after the last entry exist only in an image longer than the default.
    value = record_number * 151u + static_cast<unsigned>(offset) * 53u + 101u;
  }
  return static_cast<std::uint8_t>(1u + value % 254u);
}

// Stores `length` characters of `text` as the editor stores a typed answer.
void put(std::vector<std::uint8_t>& record, Field field, const char* text, std::size_t length) {
  // The answer is written straight into the record's memory, so the record must already have its
  // full size.
  const FieldSpan& span = field_span(field);
  take_answer(text, length, span, reinterpret_cast<char*>(record.data() + span.offset));
}

// The same for a text ending in NUL; nullptr stores blanks.
void put(std::vector<std::uint8_t>& record, Field field, const char* text) {
  // An empty answer takes the same path as a typed one, and strlen is never given a null pointer.
  if (text == nullptr) text = "";
  put(record, field, text, std::strlen(text));
}

// Usable while compiling, unlike strlen, and counts nullptr as 0 so that empty entries pass
// entries_fit.
constexpr std::size_t text_length(const char* text) {
  std::size_t length = 0;
  while (text != nullptr && text[length] != '\0') ++length;
  return length;
}

// Every text must fit its field, so nothing is cut and
// right justification holds.
constexpr bool entries_fit() {
  for (const SampleEntry& entry : kEntries) {
    if (text_length(entry.name) > kNameWidth) return false;
    if (text_length(entry.phone_number) > kPhoneNumberWidth) return false;
    // Keeps the rate to four digits once it is turned into text.
    if (entry.baud_rate > 9999) return false;
  }
  return true;
}
// A row that is too long stops the build instead of yielding a sample with a shortened field.
static_assert(entries_fit());

}  // namespace

bool sample_entry_is_empty(unsigned entry_number) {
  // The range is tested before the table is indexed, so 0 and 57 answer false. Entry 6 is index 5,
  // whose name is nullptr, and answers true.
  return entry_number >= 1 && entry_number <= kEntryCount && kEntries[entry_number - 1].name == nullptr;
}

std::vector<std::uint8_t> sample_record(unsigned record_number) {
  if (record_number == 0) return {};
  std::vector<std::uint8_t> record(kRecordSize);
  // The filler goes in before the fields; the other way round it would wipe them out.
  for (std::size_t offset = 0; offset < record.size(); ++offset) {
    record[offset] = filler(record_number, offset);
  }
  // Records 1 to 4 and those from 61 on are filler alone. Past this test the number is at most 60,
  // so the cast to 16 bits below loses nothing.
  if (record_number < kFirstEntryRecord || record_number >= kFirstEntryRecord + kEntryCount) {
    return record;
  }

  const SampleEntry& entry = kEntries[entry_of_record(static_cast<std::uint16_t>(record_number)) - 1];
  put(record, Field::name, entry.name);
  put(record, Field::phone_number, entry.phone_number);
  // Named so that the characters behind c_str() live until put has stored them.
  const std::string baud = std::to_string(entry.baud_rate);
  put(record, Field::baud_rate, entry.baud_rate != 0 ? baud.c_str() : nullptr);
  put(record, Field::parity, &entry.parity, 1);
  put(record, Field::data_bits, &entry.data_bits, 1);
  put(record, Field::stop_bits, &entry.stop_bits, 1);
  return record;
}

std::vector<std::uint8_t> sample_directory_image(std::size_t length) {
  std::vector<std::uint8_t> image;
  image.reserve(length);
  // Starts at 1 because record 0 is empty and would add nothing. A length of 0 never enters the
  // loop.
  for (unsigned record_number = 1; image.size() < length; ++record_number) {
    const std::vector<std::uint8_t> record = sample_record(record_number);
    // Only the last record can be cut: for 300 bytes, records 1 and 2 give 128 each and record 3
    // gives its first 44.
    const std::size_t take = std::min(record.size(), length - image.size());
    image.insert(image.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return image;
}

}  // namespace tambrix
