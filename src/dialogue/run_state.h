// Inside the dialogue: the run-wide state, which exists once and lives until
// the run ends, and the steps run.cpp takes through the listing and the editor.
#pragma once

#include <cstdint>

#include "directory/directory.h"

namespace tambrix {

// The name the program's messages begin with.
inline constexpr char kProgramName[] = "tambrix-dir";

struct RunState {
  DirectoryFile directory;
  std::uint16_t current_record = 0;     // the record being listed or edited
  std::uint16_t page_first_record = 0;  // the first record of the screen on display
  DirectoryEntry edited_entry = {};     // the entry being changed
  char command_letter = ' ';
};

extern RunState run;

// Shows screens from the first entry on and acts on the commands until "E"
// or "e"; the directory file must be open.
void browse_directory();

// Asks for an entry number and its six fields, and writes the changed
// record back into the directory file (which must be open).
void edit_entry();

}  // namespace tambrix
