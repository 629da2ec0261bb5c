// The built tambrix-dir-csv's import --backup in a scratch folder: the copy
// holds the file as it was under the name asked for and no other, it is on
// the disk with its folder before the first block is written, it keeps no
// setuid bit and the owner root may give it, and a signal or a file system
// without modes leaves nothing half made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sample/sample_directory.h"
#include "support/end_to_end.h"

namespace tambrix {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

const std::string kChange = "entry,name\n3,Changed\n";

ChildResult run_csv(const ScratchFolder& folder, const std::vector<std::string>& args, const std::string& input = "",
                    const ChildOptions& options = {}) {
  return test::run_program(TAMBRIX_DIR_CSV_BINARY, args, folder, input, options);
}

// The command run under strace with `arguments` of its own (the calls to
// trace, faults to inject), its trace in `trace` ("/dev/null" for none).
ChildOptions under_strace(const std::string& trace, const std::vector<std::string>& arguments) {
  ChildOptions traced;
  // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
  traced.wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-y", "-o", trace};
  traced.wrapper.insert(traced.wrapper.end(), arguments.begin(), arguments.end());
  return traced;
}

std::string slurp(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

// DIRECTORY named as a file, an older copy replaced: the copy holds every
// byte of the file as it was, a file past the copy's 8 KiB chunks too, and
// nothing else is left in the folder.
TEST(CsvBackup, TheCopyHoldsTheFileAsItWasUnderItsNameAlone) {
  for (const std::size_t length : {kSampleImageLength, std::size_t{8193}, std::size_t{3 * 8192 + 100}}) {
    SCOPED_TRACE(length);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image(length));
    folder.write("tambrix.dir~", {'o', 'l', 'd'});
    folder.write("in.csv", Bytes(kChange.begin(), kChange.end()));
    const ChildResult outcome = run_csv(folder, {"import", "--backup", "in.csv", "tambrix.dir"});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.output, "changed entry 3 in tambrix.dir; as it was before: tambrix.dir~\n");
    EXPECT_EQ(folder.read("tambrix.dir~"), sample_directory_image(length));
    EXPECT_NE(folder.read("tambrix.dir"), sample_directory_image(length));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.csv", "tambrix.dir", "tambrix.dir~"}));
  }
}

// Numbered copies: each holds the file as the import that made it found it,
// and the default (existing) numbers the next one once there are some.
TEST(CsvBackup, NumberedCopiesKeepEveryStateBefore) {
  ScratchFolder folder;
  folder.write("tambrix.dir", sample_directory_image());
  folder.write("tambrix.dir~", {'o', 'l', 'd'});
  std::vector<Bytes> states;
  struct Step {
    std::vector<std::string> args;
    std::string copy;
    std::vector<std::string> environment;  // set for the run, through env
  };
  const Step steps[] = {
      {{"import", "--backup=numbered", "-"}, "tambrix.dir.~1~", {}},
      {{"import", "--backup=t", "-"}, "tambrix.dir.~2~", {}},
      {{"import", "--backup", "-"}, "tambrix.dir.~3~", {}},
      {{"import", "--backup=simple", "--suffix=.bak", "-"}, "tambrix.dir.bak", {}},
      {{"import", "--backup", "-"}, "tambrix.dir.~4~", {"VERSION_CONTROL=numbered"}},
      {{"import", "--backup", "-"}, "tambrix.dir.old", {"VERSION_CONTROL=simple", "SIMPLE_BACKUP_SUFFIX=.old"}},
  };
  int round = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.copy);
    const Bytes before = folder.read("tambrix.dir");
    ChildOptions options;
    if (!step.environment.empty()) {
      options.wrapper = {"env"};
      options.wrapper.insert(options.wrapper.end(), step.environment.begin(), step.environment.end());
    }
    const ChildResult outcome =
        run_csv(folder, step.args, "entry,name\n3,Round " + std::to_string(++round) + "\n", options);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.output, "changed entry 3 in tambrix.dir; as it was before: " + step.copy + "\n");
    EXPECT_EQ(folder.read(step.copy), before);
  }
  EXPECT_EQ(folder.read("tambrix.dir~"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"tambrix.dir", "tambrix.dir.bak", "tambrix.dir.old", "tambrix.dir.~1~",
                                      "tambrix.dir.~2~", "tambrix.dir.~3~", "tambrix.dir.~4~", "tambrix.dir~"}));
}

// The copy and then its folder reach the disk before the first block of the
// file is written: a crash after it cannot lose the copy's name.
TEST(CsvBackup, TheCopyAndItsFolderAreSyncedBeforeTheFirstWrite) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  ScratchFolder folder, logs;
  folder.write("tambrix.dir", sample_directory_image());
  const ChildOptions traced = under_strace(logs.file("trace"), {"-e", "trace=fsync,rename,pwrite64"});
  const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, kChange, traced);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  std::vector<std::string> calls;
  const std::string trace = slurp(logs.file("trace"));
  for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = trace.substr(at, end - at);
    if (line.rfind("fsync(", 0) == 0 && line.find("/tambrix.dir~.") != std::string::npos) calls.push_back("copy");
    if (line.rfind("fsync(", 0) == 0 && line.find("<" + folder.path + ">") != std::string::npos) {
      calls.push_back("folder");
    }
    if (line.rfind("rename(", 0) == 0 && line.find("\"tambrix.dir~\"") != std::string::npos) calls.push_back("rename");
    if (line.rfind("pwrite64(", 0) == 0 && line.find("/tambrix.dir>") != std::string::npos) calls.push_back("write");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"copy", "rename", "folder", "write"})) << trace;
}

// A signal that comes while the copy is made ends the run with no temporary
// left, the file and the older copy as they were.
TEST(CsvBackup, ASignalDuringTheCopyLeavesNoTemporary) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  for (const char* signal_name : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(signal_name);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    folder.write("tambrix.dir~", {'o', 'l', 'd'});
    // The copy's flush is the run's first fsync.
    const ChildOptions stopped = under_strace(
        "/dev/null", {"-e", "trace=fsync", "-e", std::string("inject=fsync:signal=") + signal_name + ":when=1"});
    const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, kChange, stopped);
    EXPECT_NE(outcome.signal, 0) << outcome.errors;
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"tambrix.dir", "tambrix.dir~"}));
    EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
    EXPECT_EQ(folder.read("tambrix.dir~"), (Bytes{'o', 'l', 'd'}));
  }
}

// A file system that cannot store a mode (FAT through FUSE answers ENOSYS)
// still gets the copy; any other failure of fchmod stops the import.
TEST(CsvBackup, AFileSystemWithoutModesStillGetsTheCopy) {
  SKIP_OR_FAIL_UNLESS(test::tool_on_path("strace"), "strace is not installed");
  for (const char* error : {"ENOSYS", "EOPNOTSUPP", "EPERM", "EIO"}) {
    SCOPED_TRACE(error);
    const bool refused = std::string(error) == "EIO";
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    const ChildOptions without_modes = under_strace(
        "/dev/null", {"-e", "trace=fchmod,fchown", "-e", std::string("inject=fchmod,fchown:error=") + error});
    const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, kChange, without_modes);
    if (refused) {
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(outcome.errors,
                "tambrix-dir-csv: tambrix.dir~: the backup cannot be written: Input/output error; nothing was "
                "changed\n");
      EXPECT_EQ(folder.read("tambrix.dir"), sample_directory_image());
      EXPECT_EQ(folder.names(), std::vector<std::string>{"tambrix.dir"});
    } else {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
      EXPECT_EQ(outcome.output, "changed entry 3 in tambrix.dir; as it was before: tambrix.dir~\n");
      EXPECT_EQ(folder.read("tambrix.dir~"), sample_directory_image());
    }
  }
}

// A name of 254 bytes, the longest that leaves room for ~, gets its copy.
TEST(CsvBackup, TheLongestNameGetsItsCopy) {
  ScratchFolder folder;
  const std::string name(254, 'd');
  folder.write(name, sample_directory_image());
  const ChildResult outcome = run_csv(folder, {"import", "--backup", "-", name}, kChange);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_EQ(folder.read(name + "~"), sample_directory_image());
  EXPECT_EQ(folder.names(), (std::vector<std::string>{name, name + "~"}));
}

struct stat status_of(const ScratchFolder& folder, const std::string& name) {
  struct stat status {};
  EXPECT_EQ(stat(folder.file(name).c_str(), &status), 0) << name;
  return status;
}

// Root's copy of a user's file is that user's, with the file's group and
// mode and never a setuid bit, so the user keeps the only undo; a user's
// copy of root's file is the user's, its group let in no further than the
// file lets others in.
TEST(CsvBackup, TheCopyBelongsToTheFilesOwnerWhereTheCallerMayGiveIt) {
  SKIP_OR_FAIL_UNLESS(geteuid() == 0, "only root can give a file away");
  const uid_t user = test::kUnprivilegedUser;
  for (const mode_t mode : {0600u, 0640u, 04755u, 06770u}) {
    SCOPED_TRACE(mode);
    ScratchFolder folder;
    folder.write("tambrix.dir", sample_directory_image());
    ASSERT_EQ(chown(folder.file("tambrix.dir").c_str(), user, user), 0);
    ASSERT_EQ(chmod(folder.file("tambrix.dir").c_str(), mode), 0);
    const ChildResult outcome = run_csv(folder, {"import", "--backup", "-"}, kChange);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    const struct stat copy = status_of(folder, "tambrix.dir~");
    EXPECT_EQ(copy.st_uid, user);
    EXPECT_EQ(copy.st_gid, user);
    EXPECT_EQ(copy.st_mode & 07777, mode & 0777);
  }

  const test::RunnableCopy command = test::copy_runnable_by(user, TAMBRIX_DIR_CSV_BINARY);
  SKIP_OR_FAIL_UNLESS(!command.path.empty(),
                      "uid " + std::to_string(user) + " can run no program in a scratch folder of " + command.tried);
  ChildOptions unprivileged;
  unprivileged.user = user;
  for (const auto& [mode, copied] : {std::pair<mode_t, mode_t>{0666, 0666}, {0676, 0666}, {04766, 0766}}) {
    SCOPED_TRACE(mode);
    ScratchFolder folder;
    ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
    folder.write("tambrix.dir", sample_directory_image());
    ASSERT_EQ(chmod(folder.file("tambrix.dir").c_str(), mode), 0);
    const ChildResult outcome =
        test::run_program(command.path, {"import", "--backup", "-"}, folder, kChange, unprivileged);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    const struct stat copy = status_of(folder, "tambrix.dir~");
    EXPECT_EQ(copy.st_uid, user);
    EXPECT_EQ(copy.st_mode & 07777, copied);
    EXPECT_EQ(folder.read("tambrix.dir~"), sample_directory_image());
  }
}

}  // namespace
}  // namespace tambrix
