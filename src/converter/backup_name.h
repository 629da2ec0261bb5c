// What import names its backup copy, by the backup control of the GNU tools:
// --backup[=CONTROL], --suffix, VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX.
// Internal to the converter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambrix {

enum class BackupKind : std::uint8_t {
  none,      // no copy
  simple,    // NAME with the suffix added
  numbered,  // NAME.~1~, NAME.~2~, ...
  existing,  // numbered where a numbered copy exists already, else simple
};

struct BackupControl {
  BackupKind kind = BackupKind::none;
  std::string suffix = "~";
};

// The control the command line asks for: `control` is the value of --backup
// (empty when given without one) or nullopt without --backup, `suffix` that
// of --suffix, which asks for a copy too. A CONTROL word, or VERSION_CONTROL
// where --backup names none, may be shortened as long as it stays one word's
// (or words' of the same meaning); a word that is none is a usage error.
BackupControl backup_control(std::optional<std::string_view> control, std::optional<std::string_view> suffix);

// The name of the copy of the file `name` (a path): `name` with the suffix,
// or with ".~N~", N one above the highest of the numbered copies in its folder.
std::string backup_name(const BackupControl& control, const std::string& name);

}  // namespace tambrix
