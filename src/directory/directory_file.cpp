#include <cerrno>
#include <cstring>

#include "directory/block_cache.h"
#include "directory/directory.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

// Record numbers are valid while their byte position stays below 2^23.
constexpr std::uint64_t kPositionLimit = std::uint64_t{1} << 23;

// The longest name a lookup ignoring letter case may find, with its terminator.
constexpr std::size_t kFoundNameCapacity = kFileNameCapacity + 1;

// Writes the cached block back to its place in the file.
void write_back(DirectoryFile& file) {
  file.cache_changed = false;
  if (os_write_at(file.handle, file.cache, kBlockSize, std::uint64_t{file.cached_block} * kBlockSize)) {
    file.wrote_back = true;
  } else {
    set_file_error(file.error, kStatusDeviceFull, kCodeWriteBackFailed);
  }
}

// Writes back a pending change, then puts on the disk every block written
// back since the last flush: a saved change must not live only in memory.
void write_back_and_sync(DirectoryFile& file) {
  if (file.error.status == 0 && file.has_block && file.cache_changed) write_back(file);
  if (!file.wrote_back) return;
  if (os_sync(file.handle)) {
    file.wrote_back = false;
  } else {
    set_file_error(file.error, kStatusDeviceFull, kCodeWriteBackFailed);
  }
}

// Makes block `block` the cached one. Returns false if that failed, with the
// error status set and no block cached.
bool load_block(DirectoryFile& file, std::uint32_t block) {
  if (file.has_block && file.cached_block == block) return true;
  if (file.has_block && file.cache_changed) {
    write_back(file);
    if (file.error.status != 0) return false;
  }
  // Until the read has succeeded no block is cached, so a failed read can
  // never be written back over the records stored there.
  file.has_block = false;
  std::size_t filled = 0;
  while (filled < kBlockSize) {
    long got =
        os_read_at(file.handle, file.cache + filled, kBlockSize - filled, std::uint64_t{block} * kBlockSize + filled);
    if (got < 0) {
      set_file_error(file.error, kStatusHardData, kCodeReadFailed);
      return false;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < kBlockSize) std::memset(file.cache + filled, 0, kBlockSize - filled);
  file.cache_past_end = filled == 0;
  file.cache_changed = false;
  file.cached_block = block;
  file.has_block = true;
  return true;
}

// Prepares the transfer of one record at the position. Returns false if
// nothing may be transferred.
bool start_transfer(DirectoryFile& file) {
  if (file.error.status != 0 || !file.position_valid) return false;
  if (!file.has_block) {
    // Only right after the open: the first record of the file.
    if (!load_block(file, 0)) return false;
    file.position = 0;
  } else if (file.position >= kBlockSize) {
    if (!load_block(file, file.cached_block + 1)) return false;
    file.position = 0;
  }
  return true;
}

}  // namespace

void decode_entry(const std::uint8_t* record, DirectoryEntry& entry) { std::memcpy(&entry, record, kRecordSize); }

void encode_entry(const DirectoryEntry& entry, std::uint8_t* record) { std::memcpy(record, &entry, kRecordSize); }

void set_up(DirectoryFile& file, std::uint16_t record_length) {
  file = DirectoryFile{};
  // Transfers copy record_length bytes between record_buffer and the cached
  // block, and a record must end where its block does: any other length would
  // run past one of them. Such a length is a mistake in the caller, so it is
  // refused here, where it is made, and open reports it rather than letting
  // a file that cannot transfer a byte look usable.
  if (record_length != 0 && record_length <= kRecordSize && kBlockSize % record_length == 0) {
    file.record_length = record_length;
  }
}

void set_up_directory(DirectoryFile& file, const char* name, std::size_t count, bool read_only) {
  set_up(file, kRecordSize);
  file.access_mode = AccessMode::direct;
  file.error.trap = true;
  file.read_only = read_only;
  assign_name(file, name, count);
}

void assign_name(DirectoryFile& file, const char* name, std::size_t count) { set_file_name(file.error, name, count); }

namespace {

int open_name(const DirectoryFile& file, const char* name, int folder) {
  return file.read_only ? os_open_existing_for_reading(name, folder) : os_open_existing(name, folder);
}

bool may_open(DirectoryFile& file) {
  if (file.is_open) return false;
  if (file.record_length == 0) {  // refused by set_up
    file.error.status = kStatusOperation;
    file.error.code = kCodeBadRecordLength;
    check_file_error(file.error);
    return false;
  }
  return true;
}

// The common end of open and open_path, with what the platform's open gave.
void finish_open(DirectoryFile& file, int handle) {
  if (handle < 0) {
    file.open_errno = handle == kNoSuchFile ? ENOENT : handle == kCannotOpen ? errno : 0;
    file.error.status = handle == kInUse ? kStatusFileInUse : kStatusFileNotFound;
    file.error.code = 0;
    check_file_error(file.error);
    return;
  }
  file.open_errno = 0;
  file.handle = handle;
  file.is_open = true;
  file.error.status = 0;
  file.error.code = 0;
  file.has_block = false;
  file.cache_changed = false;
  file.wrote_back = false;
  // A first transfer without positioning takes record 1.
  file.position_valid = true;
  file.position = 0;
  add_open_file(FileKind::directory, &file);
}

}  // namespace

void open(DirectoryFile& file) { open_in(file, kCurrentFolder); }

void open_in(DirectoryFile& file, int folder) {
  if (!may_open(file)) return;
  char name[kFoundNameCapacity] = {};
  std::memcpy(name, file.error.name, file.error.name_length);
  int handle = open_name(file, name, folder);
  if (handle == kNoSuchFile) {
    // Files copied from old disks often carry their names in capitals. The
    // name found is the file's from here on, so that whatever is said of the
    // file names it as it is, a failure to open it too.
    char found[kFoundNameCapacity] = {};
    if (os_find_name_ignoring_case(name, found, sizeof found, folder)) {
      set_file_name(file.error, found, std::strlen(found));
      handle = open_name(file, found, folder);
    }
  }
  finish_open(file, handle);
}

void open_path(DirectoryFile& file, const char* path) {
  if (!may_open(file)) return;
  set_file_name(file.error, path, std::strlen(path));
  finish_open(file, open_name(file, path, kCurrentFolder));
}

std::string_view file_name(const DirectoryFile& file) { return {file.error.name, file.error.name_length}; }

bool file_is_open(const DirectoryFile& file) { return file.is_open; }

std::uint8_t error_status(const DirectoryFile& file) { return file.error.status; }

int open_error(const DirectoryFile& file) { return file.open_errno; }

int copy_file(const DirectoryFile& file, const char* name) {
  return file.is_open ? os_copy_file(file.handle, name) : EBADF;
}

bool file_stamp(const DirectoryFile& file, FileStamp& stamp) {
  return file.is_open && os_file_stamp(file.handle, stamp);
}

void restore_block(DirectoryFile& file, std::uint32_t block, const std::uint8_t* bytes) {
  if (!file.is_open || file.error.status != 0) return;
  // The block held already is at least as new as the bytes given.
  if (!file.has_block || file.cached_block != block) {
    if (file.has_block && file.cache_changed) write_back(file);
    if (file.error.status == 0) {
      std::memcpy(file.cache, bytes, kBlockSize);
      file.has_block = true;
      file.cached_block = block;
      file.cache_changed = false;
      file.cache_past_end = false;
    }
  }
  file.position_valid = file.error.status == 0;
  file.position = 0;
  check_file_error(file.error);
}

void seek_record(DirectoryFile& file, std::uint32_t record_number) {
  if (file.error.status == 0 && file.is_open) {
    const std::uint64_t position = record_offset(record_number, file.record_length);
    if (record_number == 0 || position >= kPositionLimit) {
      file.position_valid = false;
    } else {
      file.position_valid = load_block(file, static_cast<std::uint32_t>(position / kBlockSize));
      file.position = static_cast<std::uint16_t>(position % kBlockSize);
    }
  }
  check_file_error(file.error);
}

void read_record(DirectoryFile& file) {
  if (file.is_open && start_transfer(file) && !file.cache_past_end) {
    std::memcpy(file.record_buffer, file.cache + file.position, file.record_length);
    file.position = static_cast<std::uint16_t>(file.position + file.record_length);
  }
  check_file_error(file.error);
}

namespace {

// The rest of read_record_at: every case but a record in the block held.
[[gnu::noinline]] void seek_and_read_record(DirectoryFile& file, std::uint32_t record_number) {
  seek_record(file, record_number);
  read_record(file);
}

}  // namespace

void read_record_at(DirectoryFile& file, std::uint32_t record_number) {
  // Within the block held, with nothing failed and the block not past the
  // end, the seek only sets the position and the read is the copy, made
  // last so that nothing waits on it.
  const std::uint64_t position = record_offset(record_number, file.record_length);
  if (file.error.status == 0 && file.is_open && file.has_block && !file.cache_past_end && record_number != 0 &&
      position < kPositionLimit && position / kBlockSize == file.cached_block) {
    const std::size_t offset = position % kBlockSize;
    file.position_valid = true;
    file.position = static_cast<std::uint16_t>(offset + file.record_length);
    std::memcpy(file.record_buffer, file.cache + offset, file.record_length);
    return;
  }
  seek_and_read_record(file, record_number);
}

namespace {

// Whether record `record_number`, at byte `position`, lies in the block held
// and can be transferred from it.
bool holds_record(const DirectoryFile& file, std::uint32_t record_number, std::uint64_t position) {
  return file.error.status == 0 && file.is_open && file.has_block && !file.cache_past_end && record_number != 0 &&
         position < kPositionLimit && position / kBlockSize == file.cached_block;
}

}  // namespace

RecordRun read_records_at(DirectoryFile& file, std::uint32_t first, std::uint32_t most) {
  const std::uint64_t position = (std::uint64_t{first} - 1) * file.record_length;
  if (!holds_record(file, first, position)) {
    seek_record(file, first);
    if (!holds_record(file, first, position)) {
      // Nothing to transfer, or a failure: as read_record has it.
      read_record(file);
      return RecordRun{file.record_buffer, 0, 1};
    }
  }
  // The rest of the block needs no load, so nothing can fail on the way:
  // only the last record's copy and the position are left to make.
  const std::size_t offset = position % kBlockSize;
  // The program's own length divides by a shift.
  const std::size_t in_block = file.record_length == kRecordSize ? (kBlockSize - offset) / kRecordSize
                                                                 : (kBlockSize - offset) / file.record_length;
  const std::uint32_t count = static_cast<std::uint32_t>(in_block < most ? in_block : most);
  const std::size_t last = offset + (count - 1) * std::size_t{file.record_length};
  file.position_valid = true;
  file.position = static_cast<std::uint16_t>(last + file.record_length);
  if (file.record_length == kRecordSize) {
    std::memcpy(file.record_buffer, file.cache + last, kRecordSize);  // the program's own length: no call
  } else {
    std::memcpy(file.record_buffer, file.cache + last, file.record_length);
  }
  return RecordRun{file.cache + offset, file.record_length, count};
}

void write_record(DirectoryFile& file) {
  if (file.is_open && !file.read_only && start_transfer(file)) {
    std::memcpy(file.cache + file.position, file.record_buffer, file.record_length);
    file.cache_changed = true;
    file.cache_past_end = false;
    file.position = static_cast<std::uint16_t>(file.position + file.record_length);
  }
  check_file_error(file.error);
}

void flush_file(DirectoryFile& file) {
  if (file.is_open && file.error.status == 0) write_back_and_sync(file);
}

void close(DirectoryFile& file) {
  if (!file.is_open) return;
  // A failure from before has had its say; only the close's own counts here.
  bool failed_before = file.error.status != 0;
  write_back_and_sync(file);
  os_close(file.handle);
  file.handle = -1;
  file.is_open = false;
  file.has_block = false;
  file.cache_changed = false;
  remove_open_file(FileKind::directory, &file);
  if (!failed_before) check_file_error(file.error);
  file.error.status = 0;
  file.error.code = 0;
  file.error.trap = false;
}

}  // namespace tambrix
