// A sample tambrix.dir with fictional entries, for trying the program out
// and as a test fixture, and tambrix-sample-dir, which writes it. Every
// byte the program does not interpret is non-zero and depends on its
// record and position, so a file compared after a run shows whether those
// bytes were carried through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "directory/directory.h"

namespace tambrix {

// A whole directory: the four records before the entries and the 56 entries.
inline constexpr std::size_t kSampleImageLength = kRecordSize * kLastEntryRecord;

// Whether entry `entry_number` (1 to 56) is one of the sample's empty
// entries (all six fields blank).
bool sample_entry_is_empty(unsigned entry_number);

// The 128 bytes of record `record_number` (counted from 1) of the
// sample; empty for record 0.
std::vector<std::uint8_t> sample_record(unsigned record_number);

// The sample file image of `length` bytes: records 1, 2, ... laid end to end,
// the last one cut short if need be.
std::vector<std::uint8_t> sample_directory_image(std::size_t length = kSampleImageLength);

// tambrix-sample-dir on its command line: writes the image as a new file and
// returns the exit status (0 written, 1 the file exists or cannot be written,
// 2 a usage error).
int run_sample_generator(int argc, const char* const* argv);

}  // namespace tambrix
