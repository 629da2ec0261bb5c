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

std::size_t write_changes(DirectoryFile& file, const std::vector<Change>& changes) {
  std::size_t block_start = 0;  // the first change in the block held in memory
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::uint32_t record = record_of_entry(static_cast<std::uint16_t>(changes[i].entry));
    const bool other_block =
        i > 0 &&
        block_of_record(record) != block_of_record(record_of_entry(static_cast<std::uint16_t>(changes[i - 1].entry)));
    seek_record(file, record);
    // Moving on wrote the last block back; if that failed, it and all after it are lost.
    if (file.error.status != 0) return other_block ? block_start : 0;
    if (other_block) block_start = i;
    std::copy(changes[i].after.begin(), changes[i].after.end(), file.record_buffer);
    write_record(file);
  }
  flush_file(file);
  // Until the flush succeeds none of the blocks is known to be on the disk.
  return file.error.status != 0 ? 0 : changes.size();
}

}  // namespace tambrix::csv
