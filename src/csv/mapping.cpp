#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "csv/directory_csv.h"
#include "fields/fields.h"

namespace tambrix::csv {

namespace {

// The span of a field column; a zero-width span for the
// entry and record columns.
FieldSpan span_of(Column column) {
  Field field = Field::name;
  return column_field(column, field) ? field_span(field) : FieldSpan{0, 0, Justify::single};
}

bool is_padding(std::uint8_t byte) { return byte == ' ' || byte == 0; }

constexpr Column kFieldColumns[] = {Column::name,   Column::phone_number, Column::baud_rate,
                                    Column::parity, Column::data_bits,    Column::stop_bits};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Text that is not UTF-8 was most likely saved in a spreadsheet's default
// character set, such as Latin-1.
constexpr char kNotUtf8[] =
    "not valid UTF-8: save the CSV as UTF-8 (in LibreOffice: File > Save As, Text CSV, Edit filter settings, "
    "Character set Unicode (UTF-8))";

// Decodes UTF-8 `text` into code page 437 bytes. Returns "" or what is wrong.
std::string to_cp437(const std::string& text, std::string& bytes) {
  Utf8Decoder decoder;
  std::uint32_t code_point = 0;
  for (char c : text) {
    int step = utf8_next_code_point(decoder, static_cast<std::uint8_t>(c), code_point);
    if (step < 0) return kNotUtf8;
    if (step == 0) continue;
    std::uint8_t byte = 0;
    // A TAB or line end has no glyph of its own: the bytes below 20h show as
    // glyphs such as the smiley.
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
      return std::string("control character ") + name + " cannot be stored";
    }
    if (!cp437_byte_for_glyph(code_point, byte)) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
      return std::string("character ") + name + " has no code page 437 byte";
    }
    bytes.push_back(static_cast<char>(byte));
  }
  if (decoder.needed != 0) return kNotUtf8;
  return "";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `text` in quotes, its quotes and backslashes escaped, so that
// where it ends is plain; the runs between them go in whole.
void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '"' && text[at] != '\\') continue;
    out.append(text, from, at - from);
    out += '\\';
    from = at;
  }
  out.append(text, from, std::string::npos);
  out += '"';
}

// One line of a change: "entry N COLUMN: "BEFORE" -> "AFTER"".
std::string change_line(const Change& change, Column column) {
  std::string line = "entry " + std::to_string(change.entry) + " " + column_name(column) + ": ";
  append_quoted(line, field_text(change.before, column));
  line += " -> ";
  append_quoted(line, field_text(change.after, column));
  return line;
}

// What to add to a refusal of `text` when it looks double-encoded: the mojibake
// comes from a tool that read the export's UTF-8 as Latin-1, and only reading
// it again as UTF-8 brings the characters back.
std::string double_encoding_hint(const std::string& text) {
  if (!looks_double_encoded(text)) return "";
  return "; the text looks double-encoded (UTF-8 read as Latin-1 on the way): set the character set to UTF-8 in "
         "the spreadsheet or tool that first read the export, and export again";
}

}  // namespace

static_assert(static_cast<std::size_t>(Column::stop_bits) - static_cast<std::size_t>(Column::name) + 1 == kFieldCount,
              "the field columns stand in record order");

bool column_field(Column column, Field& field) {
  if (column == Column::entry || column == Column::record) return false;
  field = static_cast<Field>(static_cast<std::size_t>(column) - static_cast<std::size_t>(Column::name));
  return true;
}

const char* column_name(Column column) {
  switch (column) {
    case Column::entry: return "entry";
    case Column::name: return "name";
    case Column::phone_number: return "phone_number";
    case Column::baud_rate: return "baud_rate";
    case Column::parity: return "parity";
    case Column::data_bits: return "data_bits";
    case Column::stop_bits: return "stop_bits";
    case Column::record: return "record";
  }
  return "";
}

std::string field_text(const Record& record, Column column) {
  // Built in a buffer on the stack and made a string once: every export
  // row, plan and listing asks for many fields, and a string grown byte by
  // byte costs more than the bytes.
  char text[3 * kRecordSize];
  std::size_t length = 0;
  if (column == Column::record) {
    static_assert(kRecordTextLength <= sizeof text);
    for (std::size_t i = 0; i < kRecordSize; ++i) {
      const std::uint8_t byte = record[i];
      if (i > 0 && 2 * i % kRecordHexGroup == 0) text[length++] = ' ';
      text[length++] = kHexDigits[byte >> 4];
      text[length++] = kHexDigits[byte & 0x0F];
    }
    return std::string(text, length);
  }
  const FieldSpan field = span_of(column);
  std::size_t begin = field.offset, end = field.offset + field.width;
  while (end > begin && is_padding(record[end - 1])) --end;
  // A name's answer is stored from its first byte, so blanks before it were
  // typed; a right-justified field's leading blanks are its padding.
  const bool blanks_are_data = field.justify == Justify::left;
  while (begin < end && (record[begin] == 0 || (!blanks_are_data && record[begin] == ' '))) ++begin;
  for (std::size_t i = begin; i < end; ++i) {
    const Utf8Glyph& glyph = kUtf8Glyphs[record[i]];
    std::memcpy(text + length, glyph.bytes, sizeof glyph.bytes);
    length += glyph.length;
  }
  return std::string(text, length);
}

bool parse_record(const std::string& text, Record& record) {
  const bool grouped = text.size() == kRecordTextLength;
  if (!grouped && text.size() != kRecordHexDigits) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (grouped && i > 0 && 2 * i % kRecordHexGroup == 0 && text[at++] != ' ') return false;
    const int high = hex_value(text[at]), low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return false;
    record[i] = static_cast<std::uint8_t>(high * 16 + low);
    at += 2;
  }
  return true;
}

std::string store_field(const std::string& text, Column column, Record& record) {
  const FieldSpan field = span_of(column);
  if (field.width == 0) return "not a field";
  std::string bytes;
  std::string wrong = to_cp437(text, bytes);
  if (!wrong.empty()) return wrong + double_encoding_hint(text);
  if (bytes.size() > field.width) {
    return "longer than " + std::to_string(field.width) + (field.width == 1 ? " character" : " characters");
  }
  std::uint8_t* target = record.data() + field.offset;
  if (column == Column::parity && !bytes.empty()) {
    const char letter = parity_letter(bytes[0], true);
    if (letter == 0) return "not N, E or O";
    bytes[0] = letter;
  }
  // The editor's own rules; an empty text gives a field of blanks.
  take_answer(bytes.data(), bytes.size(), field, reinterpret_cast<char*>(target));
  return "";
}

std::vector<std::string> describe_change(const Change& change) {
  std::vector<std::string> lines;
  Record before_rest = change.before, after_rest = change.after;
  for (Column column : kFieldColumns) {
    const FieldSpan field = span_of(column);
    // The field's bytes count, so that a change of padding alone shows too.
    const bool differs =
        std::memcmp(change.before.data() + field.offset, change.after.data() + field.offset, field.width) != 0;
    std::memset(before_rest.data() + field.offset, 0, field.width);
    std::memset(after_rest.data() + field.offset, 0, field.width);
    if (!differs) continue;
    lines.push_back(change_line(change, column));
  }
  if (before_rest != after_rest) lines.push_back(change_line(change, Column::record));
  return lines;
}

}  // namespace tambrix::csv
