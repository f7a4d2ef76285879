/*
 * Tests the platform folder functions on a scratch folder, with HOME, XDG_CONFIG_HOME and TMPDIR
 * pointed into it. The downloads and desktop folders are chosen from user-dirs.dirs, a default
 * subfolder or home. Private temporary folders and hidden part files carry the process id and
 * owner-only modes, and leftovers are removed only for ended runs. Existence checks, creation,
 * recursive deletion and the current folder are tried against links, modes and missing paths.
 * ScopedEnvironment puts each variable back when its test ends, so no test leaks settings into the
 * next.
 */
#include "platform/Folders.h"

#include "common/ScratchFolder.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The functions return wide paths, so expectations built as UTF-8 go through the same conversion
// before they are compared.
std::wstring Wide(const std::string& path) { return WideFromUtf8(path); }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  // Records whether the variable existed, not just its value, so the destructor can unset one that
  // was absent instead of leaving it set to an empty string.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Kept as the pointer given; every caller passes a string literal, which outlives the object.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Without user-dirs.dirs the result is the home folder until a Downloads folder exists; every
// result ends in a slash.
TEST(Folders, DownloadsComesFromUserDirsThenDownloadsThenHome) {
  ScratchFolder scratch;
  const std::string home = scratch.MakeFolder("home");
  ScopedEnvironment homeVariable("HOME", home);
  ScopedEnvironment config("XDG_CONFIG_HOME", scratch.Sub("config"));

  // Nothing there: the home folder itself.
  EXPECT_EQ(DownloadsFolder(), Wide(home + "/"));
  scratch.MakeFolder("home/Downloads");
  EXPECT_EQ(DownloadsFolder(), Wide(home + "/Downloads/"));

  struct Case { std::string file; std::string folder; std::string expected; };
  // Each case rewrites the same user-dirs.dirs and creates its folder, so folders made by earlier
  // cases remain. The fallback cases therefore land on the Downloads folder made above, not on
  // home. Cases cover $HOME expansion, absolute paths, leading spaces, comment lines, escaped
  // quotes and a later line for the key winning over an earlier one.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n", "home/Fetched Files", home + "/Fetched Files/"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"" + scratch.Sub("abs") + "\"\n",
       "abs", scratch.Sub("abs/")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\\\"quoted\\\"\"\n", "home/\"quoted\"", home + "/\"quoted\"/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n", "home/second", home + "/second/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "", home + "/"},
      // A folder that does not exist, a relative value and a missing quote fall back.
      {"XDG_DOWNLOAD_DIR=\"$HOME/missing\"\n", "", home + "/Downloads/"},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", "home/relative", home + "/Downloads/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\n", "", home + "/Downloads/"},
  };
  for (const auto& c : cases) {
    scratch.WriteFile("config/user-dirs.dirs", c.file);
    // An empty folder name means nothing is created, which is how the missing-folder case keeps
    // its target absent and how the $HOME case uses the home folder that already exists.
    if (!c.folder.empty()) scratch.MakeFolder(c.folder);
    EXPECT_EQ(DownloadsFolder(), Wide(c.expected)) << c.file;
  }
}

// Only the desktop key decides DesktopFolder and only the download key decides DownloadsFolder,
// each with the same home fallback and default-subfolder rule.
TEST(Folders, DesktopComesFromItsOwnUserDirsKey) {
  ScratchFolder scratch;
  const std::string home = scratch.MakeFolder("home");
  ScopedEnvironment homeVariable("HOME", home);
  ScopedEnvironment config("XDG_CONFIG_HOME", scratch.Sub("config"));
  EXPECT_EQ(DesktopFolder(), Wide(home + "/"));
  scratch.MakeFolder("home/Desktop");
  EXPECT_EQ(DesktopFolder(), Wide(home + "/Desktop/"));
  scratch.MakeFolder("home/Schreibtisch");
  scratch.MakeFolder("home/Fetched");
  scratch.WriteFile("config/user-dirs.dirs",
                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(DesktopFolder(), Wide(home + "/Schreibtisch/"));
  EXPECT_EQ(DownloadsFolder(), Wide(home + "/Fetched/"));
}

TEST(Folders, PrivateTempFolderIsNewAndOwnerOnly) {
  ScratchFolder scratch;
  // TMPDIR carries a trailing slash here while the expected prefix has a single slash, so the
  // function must not double it; two calls must yield different folders, each with mode 0700.
  ScopedEnvironment tmp("TMPDIR", scratch.Path() + "/");
  const std::wstring first = MakePrivateTempFolder();
  const std::wstring second = MakePrivateTempFolder();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.back(), L'/');
  EXPECT_EQ(Utf8FromWide(first).rfind(scratch.Path() + "/tessavo-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(stat(Utf8FromWide(first).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A relative TMPDIR is ignored in favour of /tmp, which lies outside the scratch folder, so the
  // test deletes that folder itself.
  ScopedEnvironment relative("TMPDIR", "not/absolute");
  const std::wstring fallback = MakePrivateTempFolder();
  EXPECT_EQ(fallback.rfind(L"/tmp/tessavo-", 0), 0u);
  DeleteFolderRecursive(fallback);
  EXPECT_FALSE(PathExists(fallback));
}

// The id of a process that has just ended.
pid_t EndedProcessId() {
  // The child leaves at once through _exit, skipping the test framework's exit handlers; waitpid
  // reaps it, so its id names no running process, though the system may later reuse it.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(Folders, TemporaryEntriesAreNamedAfterTheProcess) {
  ScratchFolder scratch;
  ScopedEnvironment tmp("TMPDIR", scratch.Path());
  // The prefix uses this process's id, so both entries made below must carry it.
  const std::string own = "tessavo-" + std::to_string(getpid()) + "-";
  const std::string folder = Utf8FromWide(MakePrivateTempFolder());
  EXPECT_EQ(folder.rfind(scratch.Path() + "/" + own, 0), 0u) << folder;
  // Scratch path plus slash, prefix, six characters and a trailing slash: with a 20-character
  // scratch path and the prefix tessavo-4321- (13 characters), that is 20+1+13+6+1 = 41.
  EXPECT_EQ(folder.size(), scratch.Path().size() + 1 + own.size() + 6 + 1);
  // The hidden file gets a leading dot, the same process prefix and a .part ending; it is created
  // empty with mode 0600, and an absent parent folder makes the call return an empty path.
  const std::string file = Utf8FromWide(MakeHiddenTemporaryFile(Wide(scratch.Path())));
  EXPECT_EQ(file.rfind(scratch.Path() + "/." + own, 0), 0u) << file;
  EXPECT_TRUE(file.ends_with(".part")) << file;
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(MakeHiddenTemporaryFile(Wide(scratch.Sub("missing/"))).empty());
}

TEST(Folders, LeftoversOfEndedRunsGoAndEverythingElseStays) {
  ScratchFolder scratch;
  ScopedEnvironment tmp("TMPDIR", scratch.Path());
  // Names built from a reaped process id stand for a run that has ended; names built from getpid()
  // stand for this run, which must be left alone.
  const std::string ended = "tessavo-" + std::to_string(EndedProcessId()) + "-";
  const std::string running = "tessavo-" + std::to_string(getpid()) + "-";
  scratch.WriteFile(ended + "a1b2c3/ZipImport/Series0001/File0001.dcm", "patient data");
  scratch.WriteFile("Downloads/." + ended + "d4e5f6.part", "half an archive");
  // Of the part files in Downloads, one belongs to this run and one lacks the leading dot, so each
  // misses one condition for removal; Doe.zip has neither form.
  const std::vector<std::string> kept = {
      running + "a1b2c3/file",         // this process's own
      "tessavo-1-a1b2c3/file",         // a process that runs
      ended + "abc/file",              // not the name's form
      "tessavo-download-a1b2c3/file",  // a test's folder
      "Downloads/." + running + "d4e5f6.part", "Downloads/" + ended + "d4e5f6.part", "Downloads/Doe.zip",
  };
  for (const std::string& name : kept) scratch.WriteFile(name, "x");
  scratch.WriteFile("elsewhere/kept", "x");
  // A link named like an ended run's folder points at a real folder; afterwards both the link and
  // the folder it points to must still exist.
  ASSERT_EQ(symlink(scratch.Sub("elsewhere").c_str(), scratch.Sub(ended + "g7h8i9").c_str()), 0);
  // Only root can hand a folder to another user, so the ownership case runs only then and is
  // otherwise skipped.
  if (RunningAsRoot()) {  // another user's leftovers are theirs
    scratch.WriteFile(ended + "zzzzzz/file", "x");
    ASSERT_EQ(chown(scratch.Sub(ended + "zzzzzz").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  }

  // Part files are looked for in the folder passed here, while the run folders are looked for
  // under TMPDIR.
  RemoveLeftoversOfEndedRuns(Wide(scratch.Sub("Downloads")));
  EXPECT_FALSE(PathExists(Wide(scratch.Sub(ended + "a1b2c3"))));
  EXPECT_FALSE(PathExists(Wide(scratch.Sub("Downloads/." + ended + "d4e5f6.part"))));
  for (const std::string& name : kept) EXPECT_TRUE(PathExists(Wide(scratch.Sub(name)))) << name;
  EXPECT_TRUE(PathExists(Wide(scratch.Sub(ended + "g7h8i9")))) << "a link is never followed nor removed";
  EXPECT_TRUE(PathExists(Wide(scratch.Sub("elsewhere/kept"))));
  if (RunningAsRoot()) {
    EXPECT_TRUE(PathExists(Wide(scratch.Sub(ended + "zzzzzz/file"))));
  }
}

// PathExists counts a dangling link as present, whereas FileExists follows links and needs a
// regular file; an empty path exists for neither.
TEST(Folders, ExistenceTests) {
  ScratchFolder scratch;
  const std::string file = scratch.WriteFile("a file", "x");
  const std::string folder = scratch.MakeFolder("a folder");
  ASSERT_EQ(symlink("nowhere", scratch.Sub("dangling").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), scratch.Sub("link to file").c_str()), 0);
  EXPECT_TRUE(FileExists(Wide(file)));
  EXPECT_FALSE(FileExists(Wide(folder)));
  EXPECT_TRUE(FileExists(Wide(scratch.Sub("link to file"))));
  EXPECT_TRUE(FolderExists(Wide(folder)));
  EXPECT_TRUE(FolderExists(Wide(folder + "/")));
  EXPECT_FALSE(FolderExists(Wide(file)));
  EXPECT_TRUE(PathExists(Wide(scratch.Sub("dangling"))));
  EXPECT_FALSE(FileExists(Wide(scratch.Sub("dangling"))));
  EXPECT_FALSE(PathExists(Wide(scratch.Sub("missing"))));
  EXPECT_FALSE(PathExists(L""));

  // CreateFolder succeeds when the folder is already there, fails over a file and makes one level
  // only; CreateFolderPath makes every missing level and accepts a trailing slash.
  EXPECT_TRUE(CreateFolder(Wide(scratch.Sub("new"))));
  EXPECT_TRUE(CreateFolder(Wide(scratch.Sub("new"))));  // already there
  EXPECT_FALSE(CreateFolder(Wide(file)));
  EXPECT_FALSE(CreateFolder(Wide(scratch.Sub("x/y"))));  // one level only
  EXPECT_TRUE(CreateFolderPath(Wide(scratch.Sub("x/y/z/")), 0700));
  EXPECT_TRUE(FolderExists(Wide(scratch.Sub("x/y/z"))));
}

TEST(Folders, DeleteRemovesReadOnlyEntriesButNeverFollowsLinks) {
  ScratchFolder scratch;
  const std::string outside = scratch.WriteFile("outside/keep.txt", "precious");
  const std::string tree = scratch.MakeFolder("tree");
  scratch.WriteFile("tree/Series0001/File0001.dcm", "a");
  const std::string readOnlyFile = scratch.WriteFile("tree/Series0001/File0002.dcm", "b");
  ASSERT_EQ(chmod(readOnlyFile.c_str(), 0444), 0);
  const std::string readOnlyFolder = scratch.MakeFolder("tree/Series0002");
  scratch.WriteFile("tree/Series0002/File0001.dcm", "c");
  ASSERT_EQ(chmod(readOnlyFolder.c_str(), 0555), 0);
  const std::string lockedFolder = scratch.MakeFolder("tree/locked");
  scratch.WriteFile("tree/locked/.hidden", "d");
  ASSERT_EQ(chmod(lockedFolder.c_str(), 0000), 0);
  ASSERT_EQ(symlink(scratch.Sub("outside").c_str(), scratch.Sub("tree/link to folder").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), scratch.Sub("tree/Series0001/link to file").c_str()), 0);
  // Every entry, including the read-only and the 0000 folders, is handed to an unprivileged user;
  // skip_permission_denied lets the walk pass a folder it cannot read.
  HandToUnprivileged(scratch.Path());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           scratch.Path(), std::filesystem::directory_options::skip_permission_denied))
    HandToUnprivileged(entry.path());
  // The deletion must leave the current folder as it found it; the comparison after the run checks
  // that.
  const std::wstring before = GetCurrentFolder();

  // As an ordinary user, so that the modes count as they do for the program's user.
  EXPECT_TRUE(RunUnprivileged([&] {
    // The deletion has to get through a 0444 file, a 0555 folder and a 0000 folder, and it must
    // remove the two links in the tree without touching what they point to.
    DeleteFolderRecursive(Wide(tree + "/"));
    return !PathExists(Wide(tree));
  }));
  EXPECT_FALSE(PathExists(Wide(tree)));
  EXPECT_EQ(GetCurrentFolder(), before);
  // Reading the outside file back shows both links were removed as links, not followed.
  std::ifstream kept(outside);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "precious");
}

TEST(Folders, DeleteOfWhatIsNoFolderDeletesNothing) {
  ScratchFolder scratch;
  const std::string file = scratch.WriteFile("file", "x");
  scratch.WriteFile("target/inner", "y");
  const std::string link = scratch.Sub("link");
  ASSERT_EQ(symlink(scratch.Sub("target").c_str(), link.c_str()), 0);
  // A regular file, a link to a folder even with a trailing slash, a missing path and an empty
  // path are each left alone without failure.
  DeleteFolderRecursive(Wide(file));
  DeleteFolderRecursive(Wide(link + "/"));
  DeleteFolderRecursive(Wide(scratch.Sub("missing")));
  DeleteFolderRecursive(L"");
  EXPECT_TRUE(FileExists(Wide(file)));
  EXPECT_TRUE(PathExists(Wide(link)));
  EXPECT_TRUE(FileExists(Wide(scratch.Sub("target/inner"))));
}

TEST(Folders, CurrentFolderRoundTrip) {
  ScratchFolder scratch;
  const std::wstring before = GetCurrentFolder();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), L'/');
  // The folder name holds a non-ASCII character, so the path passes through the UTF-8 and wide
  // conversions both ways.
  const std::string folder = scratch.MakeFolder("here \u00e9");
  ASSERT_TRUE(SetCurrentFolder(Wide(folder)));
  // realpath resolves any links in the scratch path, since the current folder is compared in
  // resolved form; the buffer it returns comes from malloc and is freed below.
  char* real = realpath(folder.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(GetCurrentFolder(), Wide(std::string(real) + "/"));
  free(real);
  // A failed change returns false, and going back to the saved folder afterwards must restore
  // exactly the earlier value.
  EXPECT_FALSE(SetCurrentFolder(Wide(scratch.Sub("missing"))));
  EXPECT_TRUE(SetCurrentFolder(before));
  EXPECT_EQ(GetCurrentFolder(), before);
}

}  // namespace
