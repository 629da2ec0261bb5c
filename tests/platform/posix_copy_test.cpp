// The real platform's files made through a temporary: a copy that keeps no
// setuid bit and the owner it may keep, a name of any valid length, and a
// new file put in place only whole, in a scratch folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

Bytes patterned(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

// Runs `body` in a forked child and returns its exit status, or -1 if a
// signal ended it.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(previous, sizeof previous), previous);
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(previous), 0); }

  // Copies `from` to `to` as os_copy_file does, and returns its outcome.
  static int copy(const char* from, const char* to) {
    const int handle = os_open_existing_for_reading(from);
    if (handle < 0) return -1;
    const int error = os_copy_file(handle, to);
    os_close(handle);
    return error;
  }

  ScratchFolder folder;
  char previous[4096] = {};
};

mode_t mode_of(const std::string& name) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A copy never carries the setuid, setgid or sticky bit, whoever makes it.
TEST_F(PosixCopyTest, ACopyKeepsThePermissionBitsAlone) {
  for (const mode_t mode : {04755u, 02750u, 01777u, 06711u, 0640u, 0604u}) {
    SCOPED_TRACE(mode);
    folder.write("tambrix.dir", patterned(100));
    ASSERT_EQ(chmod("tambrix.dir", mode), 0);
    EXPECT_EQ(copy("tambrix.dir", "tambrix.dir~"), 0);
    EXPECT_EQ(mode_of("tambrix.dir~"), mode & 0777);
    EXPECT_EQ(folder.read("tambrix.dir~"), patterned(100));
  }
}

// Root's copy of another user's file is that user's, with the file's group;
// a user who may not give the copy away keeps it, and its group is let in
// no further than the file lets in others.
TEST_F(PosixCopyTest, ACopyHasTheFilesOwnerWhereTheCallerMayGiveIt) {
  SKIP_OR_FAIL_UNLESS(geteuid() == 0, "only root can give a file away");
  const uid_t user = test::kUnprivilegedUser;
  folder.write("tambrix.dir", patterned(100));
  ASSERT_EQ(chown("tambrix.dir", user, user), 0);
  ASSERT_EQ(chmod("tambrix.dir", 0640), 0);
  EXPECT_EQ(copy("tambrix.dir", "tambrix.dir~"), 0);
  struct stat status {};
  ASSERT_EQ(stat("tambrix.dir~", &status), 0);
  EXPECT_EQ(status.st_uid, user);
  EXPECT_EQ(status.st_gid, user);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // Root's own 0664 file, copied by the user through a handle opened before:
  // the copy is the user's, the group's write and read bits gone with
  // those of others.
  for (const auto& [mode, copied] : {std::pair<mode_t, mode_t>{0664, 0644}, {0640, 0600}, {0606, 0606}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chown("tambrix.dir", 0, 0), 0);
    ASSERT_EQ(chmod("tambrix.dir", mode), 0);
    ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
    unlink("tambrix.dir~");
    const int outcome = in_child([] {
      const uid_t as = test::kUnprivilegedUser;
      const int handle = os_open_existing_for_reading("tambrix.dir");
      if (handle < 0 || setgroups(0, nullptr) != 0 || setgid(as) != 0 || setuid(as) != 0) return 2;
      return os_copy_file(handle, "tambrix.dir~") == 0 ? 0 : 1;
    });
    ASSERT_EQ(outcome, 0);
    ASSERT_EQ(stat("tambrix.dir~", &status), 0);
    EXPECT_EQ(status.st_uid, user);
    EXPECT_EQ(status.st_gid, user);
    EXPECT_EQ(status.st_mode & 07777, copied);
  }
}

// Every name a folder entry can have can be made, a temporary beside it
// too: up to 255 bytes, in UTF-8 characters too.
TEST_F(PosixCopyTest, ANameOfAnyValidLengthCanBeMade) {
  std::string accented = "n";  // then two bytes to each character
  for (int i = 0; i < 126; ++i) accented += "\xC3\xA9";
  for (const std::string& stem : {std::string(254, 'n'), std::string(248, 'n'), std::string(247, 'n'), accented}) {
    SCOPED_TRACE(stem.size());
    folder.write(stem, patterned(9000));
    EXPECT_EQ(copy(stem.c_str(), (stem + "~").c_str()), 0);
    EXPECT_EQ(folder.read(stem + "~"), patterned(9000));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{stem, stem + "~"}));
    unlink((stem + "~").c_str());
    unlink(stem.c_str());
    bool made = false;
    EXPECT_EQ(os_write_new_file((stem + "~").c_str(), "abc", 3, made), 0);
    EXPECT_EQ(folder.read(stem + "~"), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{stem + "~"});
    unlink((stem + "~").c_str());
  }
  // One byte more is too long, and leaves nothing either.
  const std::string too_long(256, 'n');
  folder.write("tambrix.dir", patterned(10));
  EXPECT_EQ(copy("tambrix.dir", too_long.c_str()), ENAMETOOLONG);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"tambrix.dir"});
}

// A new file is put in place whole and never over anything: not a file, a
// folder or a link, dangling or not; one that cannot be written whole
// leaves nothing.
TEST_F(PosixCopyTest, ANewFileIsPutInPlaceOnlyWhole) {
  bool made = true;
  const Bytes bytes = patterned(20000);
  EXPECT_EQ(os_write_new_file("new", bytes.data(), bytes.size(), made), 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(folder.read("new"), bytes);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of("new"), 0666 & ~mask);

  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(mkdir("folder", 0755), 0);
  for (const char* taken : {"new", "dangling", "folder"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(os_write_new_file(taken, "x", 1, made), EEXIST);
    EXPECT_FALSE(made);
  }
  EXPECT_EQ(folder.read("new"), bytes);
  EXPECT_EQ(os_write_new_file("nosuch/", "x", 1, made), EISDIR);
  EXPECT_FALSE(made);
  EXPECT_EQ(os_write_new_file("folder/", "x", 1, made), EISDIR);
  EXPECT_EQ(os_write_new_file("nosuch/new", "x", 1, made), ENOENT);
  EXPECT_FALSE(made);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"dangling", "folder", "new"}));

  const int status = in_child([&bytes] {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    bool began = false;
    return os_write_new_file("big", bytes.data(), bytes.size(), began) == EFBIG && began ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"dangling", "folder", "new"}));
}

// Each entry of a folder is listed once, the current folder's too.
TEST_F(PosixCopyTest, AFolderListsItsEntries) {
  folder.write("a", {});
  ASSERT_EQ(mkdir("sub", 0755), 0);
  folder.write("sub/b", {});
  for (const auto& [listed, expected] :
       {std::pair<const char*, std::vector<std::string>>{".", {".", "..", "a", "sub"}}, {"sub", {".", "..", "b"}}}) {
    std::vector<std::string> names;
    EXPECT_TRUE(os_list_folder(
        listed,
        [](const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(name); },
        &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
  EXPECT_FALSE(os_list_folder(
      "nosuch", [](const char*, void*) {}, nullptr));
}

}  // namespace
}  // namespace tambrix
