// All the entries at once: read into memory, and the changed ones written
// back block by block.
#include <cstring>

#include "directory/block_cache.h"
#include "directory/directory.h"

namespace tambrix {

namespace {

constexpr std::size_t kRecordsPerBlock = kBlockSize / kRecordSize;
// So every block that holds an entry holds nothing but entries.
static_assert(kRecordsBeforeEntries % kRecordsPerBlock == 0 && kEntryCount % kRecordsPerBlock == 0);

// Puts block `block` together from the entries `read` holds.
void block_from(const EntriesRead& read, std::uint32_t block, std::uint8_t* bytes) {
  for (std::size_t i = 0; i < kRecordsPerBlock; ++i) {
    const auto record = static_cast<std::uint16_t>(block * kRecordsPerBlock + i + 1);
    std::memcpy(bytes + offset_in_block(record), read.entries[entry_of_record(record) - 1u].data(), kRecordSize);
  }
}

}  // namespace

bool read_entries(DirectoryFile& file, EntriesRead& read) {
  read.stamped = !file.read_only && file_stamp(file, read.stamp);
  for (std::uint16_t entry = 1; entry <= kEntryCount; ++entry) {
    seek_record(file, record_of_entry(entry));
    // A record past the end of the file transfers nothing: it counts as 00h.
    std::memset(file.record_buffer, 0, kRecordSize);
    read_record(file);
    if (file.error.status != 0) return false;
    std::memcpy(read.entries[entry - 1u].data(), file.record_buffer, kRecordSize);
  }
  return true;
}

std::uint16_t write_entries(DirectoryFile& file, const EntriesRead& read, const Entries& wanted) {
  // Unchanged since it was read, each block is what `read` holds: reading it
  // again would bring nothing.
  FileStamp now;
  const bool unchanged = read.stamped && file_stamp(file, now) && now == read.stamp;
  std::uint16_t first = 0;        // the first entry written
  std::uint16_t block_start = 0;  // the first entry written into the block held
  for (std::uint16_t entry = 1; entry <= kEntryCount; ++entry) {
    if (wanted[entry - 1u] == read.entries[entry - 1u]) continue;
    const std::uint16_t record = record_of_entry(entry);
    const bool other_block = first == 0 || block_of_record(record) != block_of_record(record_of_entry(block_start));
    if (other_block && unchanged) {
      std::uint8_t block[kBlockSize];
      block_from(read, block_of_record(record), block);
      restore_block(file, block_of_record(record), block);
    }
    seek_record(file, record);
    // Moving on wrote the last block back; if that failed, it
    // and all after it are lost.
    if (file.error.status != 0) return first == 0 ? entry : other_block ? block_start : first;
    if (first == 0) first = entry;
    if (other_block) block_start = entry;
    std::memcpy(file.record_buffer, wanted[entry - 1u].data(), kRecordSize);
    write_record(file);
  }
  flush_file(file);
  // Until the flush succeeds none of the blocks is known to be on the disk.
  return file.error.status != 0 ? first : 0;
}

}  // namespace tambrix
