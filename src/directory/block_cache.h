// Inside the directory room: the one-block cache as the writer of all the
// entries sets it, from blocks it read under the same open.
#pragma once

#include <cstdint>

#include "directory/directory.h"

namespace tambrix {

// Makes the 512 `bytes` the cached block `block`, clean, instead of reading
// it from the file, after writing back a pending change; then positions at
// its first record. For a caller that read that block under this open and
// has seen the file's stamp unchanged since. Does nothing while the error
// status is set.
void restore_block(DirectoryFile& file, std::uint32_t block, const std::uint8_t* bytes);

}  // namespace tambrix
