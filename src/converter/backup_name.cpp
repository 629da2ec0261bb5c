// The backup copy's name: which control the command line and the environment
// ask for, and the next number among the copies already in the folder.
#include "converter/backup_name.h"

#include "command_line/command_line.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

struct ControlWord {
  std::string_view word;
  BackupKind kind;
};

// In the order the GNU tools list them, two words to each meaning.
constexpr ControlWord kControlWords[] = {
    {"none", BackupKind::none},         {"off", BackupKind::none},          {"simple", BackupKind::simple},
    {"never", BackupKind::simple},      {"existing", BackupKind::existing}, {"nil", BackupKind::existing},
    {"numbered", BackupKind::numbered}, {"t", BackupKind::numbered},
};

constexpr char kControlWordList[] = "none, off, simple, never, existing, nil, numbered or t";

// The kind `given` names, whole or shortened (no word begins another, so a
// whole word is never ambiguous); `what` says where it was given, for the
// usage error a word that names none (or several) is.
BackupKind kind_named(std::string_view given, std::string_view what) {
  std::optional<BackupKind> found;
  bool ambiguous = false;
  for (const ControlWord& word : kControlWords) {
    if (given.empty() || word.word.substr(0, given.size()) != given) continue;
    if (found && *found != word.kind) ambiguous = true;
    found = word.kind;
  }
  if (found && !ambiguous) return *found;
  usage_error(std::string(what) + " " + quoted_word(given) + (ambiguous ? ": stands for more than one of " : ": not ") +
              kControlWordList);
}

// A suffix that is empty or would put the copy in another folder is not
// taken: the copy gets "~", as with the GNU tools.
std::string usable_suffix(std::optional<std::string_view> given) {
  if (!given) {
    const char* from_environment = os_environment("SIMPLE_BACKUP_SUFFIX");
    if (from_environment != nullptr) given = from_environment;
  }
  if (!given || given->empty() || given->find('/') != std::string_view::npos) return "~";
  return std::string(*given);
}

// The highest N of the names `stem` + N + "~" seen, N a decimal number
// without leading zeros, kept as digits so that no length of them overflows.
struct HighestNumber {
  std::string_view stem;
  std::string digits;
};

bool larger(std::string_view a, std::string_view b) { return a.size() != b.size() ? a.size() > b.size() : a > b; }

void consider(const char* entry, void* context) {
  HighestNumber& highest = *static_cast<HighestNumber*>(context);
  const std::string_view name(entry);
  const std::size_t stem = highest.stem.size();
  if (name.size() < stem + 2 || name.substr(0, stem) != highest.stem || name.back() != '~') return;
  const std::string_view digits = name.substr(stem, name.size() - stem - 1);
  if (digits[0] == '0') return;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return;
  }
  if (larger(digits, highest.digits)) highest.digits = std::string(digits);
}

// One more than `digits` ("" for none: "1").
std::string next_number(std::string digits) {
  std::size_t at = digits.size();
  while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
  if (at == 0) return "1" + digits;
  ++digits[at - 1];
  return digits;
}

}  // namespace

BackupControl backup_control(std::optional<std::string_view> control, std::optional<std::string_view> suffix) {
  BackupControl chosen;
  if (!control && !suffix) return chosen;
  chosen.suffix = usable_suffix(suffix);
  if (control && !control->empty()) {
    chosen.kind = kind_named(*control, "--backup");
    return chosen;
  }
  const char* from_environment = os_environment("VERSION_CONTROL");
  const std::string_view word = from_environment == nullptr ? "" : from_environment;
  chosen.kind = word.empty() ? BackupKind::existing : kind_named(word, "VERSION_CONTROL");
  return chosen;
}

std::string backup_name(const BackupControl& control, const std::string& name) {
  if (control.kind == BackupKind::simple) return name + control.suffix;
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string stem = name.substr(slash == std::string::npos ? 0 : slash + 1) + ".~";
  HighestNumber highest{stem, ""};
  // A folder that cannot be listed holds no numbered copy that could be
  // found: the numbering starts anew.
  os_list_folder(folder.c_str(), consider, &highest);
  if (control.kind == BackupKind::existing && highest.digits.empty()) return name + control.suffix;
  return name + ".~" + next_number(highest.digits) + "~";
}

}  // namespace tambrix
