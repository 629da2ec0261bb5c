#include <algorithm>
#include <cstring>

#include "csv/directory_csv.h"

namespace tambrix::csv {

bool read_entries(DirectoryFile& file, Entries& entries) {
  for (std::uint16_t entry = 1; entry <= kEntryCount; ++entry) {
    seek_record(file, record_of_entry(entry));
    // A record past the end of the file transfers nothing: it counts as 00h.
    std::memset(file.record_buffer, 0, kRecordSize);
    read_record(file);
    if (file.error.status != 0) return false;
    std::copy(std::begin(file.record_buffer), std::end(file.record_buffer), entries[entry - 1].begin());
  }
  return true;
}

std::size_t write_changes(DirectoryFile& file, const std::vector<Change>& changes, const Entries& read,
                          const std::optional<FileStamp>& stamp) {
  // Unchanged since it was read, each block is what `read` holds: reading it
  // again would bring nothing.
  FileStamp now;
  const bool unchanged = stamp.has_value() && file_stamp(file, now) && now == *stamp;
  constexpr std::size_t kRecordsPerBlock = kBlockSize / kRecordSize;
  // So every block that holds an entry holds nothing but entries.
  static_assert(kRecordsBeforeEntries % kRecordsPerBlock == 0 && kEntryCount % kRecordsPerBlock == 0);
  std::size_t block_start = 0;  // the first change in the block held in memory
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::uint32_t record = record_of_entry(static_cast<std::uint16_t>(changes[i].entry));
    const bool other_block =
        i == 0 ||
        block_of_record(record) != block_of_record(record_of_entry(static_cast<std::uint16_t>(changes[i - 1].entry)));
    if (other_block && unchanged) {
      const std::uint32_t block_number = block_of_record(record);
      std::uint8_t block[kBlockSize];
      for (std::size_t offset = 0; offset < kBlockSize; offset += kRecordSize) {
        const auto held = static_cast<std::uint16_t>(block_number * kRecordsPerBlock + offset / kRecordSize + 1);
        const Record& bytes = read[entry_of_record(held) - 1];
        std::copy(bytes.begin(), bytes.end(), block + offset_in_block(held));
      }
      restore_block(file, block_number, block);
    }
    seek_record(file, record);
    // Moving on wrote the last block back; if that failed, it
    // and all after it are lost.
    if (file.error.status != 0) return i > 0 && other_block ? block_start : 0;
    if (other_block) block_start = i;
    std::copy(changes[i].after.begin(), changes[i].after.end(), file.record_buffer);
    write_record(file);
  }
  flush_file(file);
  // Until the flush succeeds none of the blocks is known to be on the disk.
  return file.error.status != 0 ? 0 : changes.size();
}

}  // namespace tambrix::csv
