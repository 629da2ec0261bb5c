// What the listing and the entry editor share: the run-wide state, which
// exists once and lives until the run ends.
#pragma once

#include <cstdint>

#include "directory/directory.h"

namespace tambrix {

struct RunState {
  DirectoryFile directory;
  std::uint16_t current_record = 0;     // the record being listed or edited
  std::uint16_t page_first_record = 0;  // the first record of the screen on display
  DirectoryEntry edited_entry = {};     // the entry being changed
  char command_letter = ' ';
};

extern RunState run;

// Asks for an entry number and its six fields, and writes the changed
// record back into the directory file (which must be open).
void edit_entry();

}  // namespace tambrix
