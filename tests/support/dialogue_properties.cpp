#include "support/dialogue_properties.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "directory/directory.h"
#include "failure/failure.h"
#include "sample/sample_directory.h"
#include "support/dialogue_run.h"
#include "support/fuzz_input.h"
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
constexpr std::uint64_t kFirstEntryBlock = block_of_record(kFirstEntryRecord);
constexpr std::uint64_t kLastEntryBlock = block_of_record(kLastEntryRecord);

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
      std::size_t record = static_cast<std::size_t>(block) * (kBlockSize / kRecordSize) + slot + 1;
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

// The reports a run on the file named `name` may end with, made once for
// each name.
struct Endings {
  std::string hard_data, device_full;
  std::vector<std::string> all;
};

const Endings& endings_for(const std::string& name) {
  static std::map<std::string, Endings> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  Endings endings;
  endings.hard_data = report("Hard data error in file " + name, kCodeReadFailed);
  endings.device_full = report("Device full error in file " + name, kCodeWriteBackFailed);
  endings.all = {kClearHome,
                 endings.hard_data,
                 endings.device_full,
                 report(kOperation, kCodeEndOfInput),
                 report(kDataFormat, kCodeNumberTooLong),
                 report(kDataFormat, kCodeBadNumber)};
  return made.emplace(name, std::move(endings)).first->second;
}

// The ending the run's output must have, given what went wrong.
std::string check_ending(const DialogueSetup& setup, const DialogueRun& run) {
  const std::string& output = run.output;
  if (!setup.openable) {
    if (output != test::kNotFoundScreen) return "an unopenable file did not give the not-found message alone";
    return run.writes.empty() ? "" : "an unopenable file was written";
  }
  const Endings& endings = endings_for(setup.file_name);
  const std::string& hard_data = endings.hard_data;
  const std::string& device_full = endings.device_full;

  bool read_failed = setup.fault == Fault::read && run.reads >= setup.fault_call;
  bool write_failed =
      std::any_of(run.writes.begin(), run.writes.end(), [](const test::FileWrite& write) { return !write.succeeded; });
  bool wrote =
      std::any_of(run.writes.begin(), run.writes.end(), [](const test::FileWrite& write) { return write.succeeded; });
  bool sync_failed = setup.fault == Fault::sync && wrote;
  if (read_failed != contains(output, hard_data)) {
    return read_failed ? "a failed read was not reported" : "a hard data error was reported without a failed read";
  }
  if ((write_failed || sync_failed) != contains(output, device_full)) {
    return write_failed || sync_failed ? "a change that did not reach the disk was not reported"
                                       : "a device full error was reported without a failed write";
  }
  for (const std::string& ending : endings.all) {
    if (ends_with(output, ending)) return "";
  }
  return "the run ended neither normally nor with a report: ..." + tail_of(output);
}

// Builds the entry line of `entry` from its record in `file` into `line`
// (emptied first). `checked` marks each column: 'y' the program's own text,
// 'f' a field, 'n' a field of a record whose block lies past the end of the
// file: such a line shows whatever the record buffer held.
void expected_entry_line(unsigned entry, const Bytes& file, std::string& line, std::string& checked) {
  line.clear();
  checked.clear();
  const bool known =
      block_of_record(record_of_entry(static_cast<std::uint16_t>(entry))) * std::uint64_t{kBlockSize} < file.size();
  // The record's bytes, zeros for those past the end of the file.
  const Bytes bytes = test::entry_record(file, entry);
  auto field = [&](Field which) {
    const FieldSpan& span = field_span(which);
    line.append(reinterpret_cast<const char*>(bytes.data()) + span.offset, span.width);
    checked.append(span.width, known ? 'f' : 'n');
  };
  auto fixed = [&](const char* text) {
    const std::size_t length = std::strlen(text);
    line.append(text, length);
    checked.append(length, 'y');
  };
  const char number[] = {entry >= 100 ? static_cast<char>('0' + entry / 100) : ' ',
                         entry >= 10 ? static_cast<char>('0' + entry / 10 % 10) : ' ',
                         static_cast<char>('0' + entry % 10), '\0'};
  fixed(number);
  field(Field::name);
  field(Field::phone_number);
  fixed("  ");
  field(Field::baud_rate);
  fixed("    ");
  field(Field::parity);
  fixed("        ");
  field(Field::data_bits);
  fixed("        ");
  field(Field::stop_bits);
  fixed("\r\n");
}

}  // namespace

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
    // The sample's bytes do not depend on its length: made once, cut to it.
    static const Bytes kSample = sample_directory_image(kImageLimit);
    setup.image.assign(kSample.begin(), kSample.begin() + static_cast<std::ptrdiff_t>(length));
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

// Every screen must show the file as it stands with the changes made before
// the screen was drawn (a change reaches the file while the screen after it
// is drawn, and that screen already shows it). With `kept_raw` (the bytes of
// this pipe-mode output that a terminal got unconverted), no field byte may
// be one of them.
std::string check_screens(const DialogueSetup& setup, const DialogueRun& run, const std::vector<bool>* kept_raw) {
  const std::string& output = run.output;
  bool file_fault = setup.fault != Fault::none;
  std::string line, checked;  // one entry's line and what it checks, kept for their room
  // The file as each screen must show it: the writes come in the order of
  // the output before them, so each is laid in once, before the first screen
  // drawn after it began.
  Bytes shown = setup.image;
  std::size_t laid_in = 0;
  std::size_t at = output.find(kScreenStart);
  for (int screen = 1; at != std::string::npos; ++screen) {
    for (; laid_in < run.writes.size() && run.writes[laid_in].output_length <= at; ++laid_in) {
      apply(shown, run.writes[laid_in]);
    }
    std::size_t position = at + kScreenStart.size();
    auto where = [screen] { return "screen " + std::to_string(screen); };
    if (output.compare(position, kReportStart.size(), kReportStart) == 0 && file_fault) break;
    auto starts_with_number = [&](const char* number) { return output.compare(position, 3, number) == 0; };
    unsigned first = starts_with_number("  1")   ? 1
                     : starts_with_number(" 23") ? 23
                     : starts_with_number(" 45") ? 45
                                                 : 0;
    if (first == 0) return where() + " does not begin with entry 1, 23 or 45";
    unsigned last = std::min(first + 21, unsigned{kEntryCount});
    bool cut_short = false;
    for (unsigned entry = first; entry <= last; ++entry) {
      if (output.compare(position, kReportStart.size(), kReportStart) == 0) {
        if (!file_fault) return where() + " was cut short by a report at entry " + std::to_string(entry);
        cut_short = true;
        break;
      }
      expected_entry_line(entry, shown, line, checked);
      if (output.size() - position < line.size()) {
        return where() + " ends inside the line of entry " + std::to_string(entry);
      }
      const char* got = output.data() + position;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (checked[i] != 'n' && got[i] != line[i]) {
          return where() + ": column " + std::to_string(i + 1) + " of entry " + std::to_string(entry) +
                 " differs from the file";
        }
        if (checked[i] != 'y' && kept_raw != nullptr && (*kept_raw)[position + i]) {
          return where() + ": column " + std::to_string(i + 1) + " of entry " + std::to_string(entry) +
                 " reached the terminal as a control byte, not as its glyph";
        }
      }
      position += kEntryLineLength;
    }
    if (!cut_short && output.compare(position, kCommandPrompt.size(), kCommandPrompt) != 0) {
      return where() + " is not followed by the command prompt";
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
  // A terminal's run has had its second run already: the same input on a
  // pipe, which must do the same with the file and show the same bytes.
  if (setup.output_terminal) return "";

  DialogueRun again = run_dialogue(setup);
  if (again.output != run.output || again.file != run.file || !same_writes(again.writes, run.writes) ||
      again.status != run.status) {
    return "a second run on the same input did something else";
  }
  return "";
}

}  // namespace tambrix::fuzz
