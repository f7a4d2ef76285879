/*
 * Tests the INI-style settings store. Values live in the configuration home under a fixed folder,
 * in a file named after the application. The home is XDG_CONFIG_HOME when that path is absolute
 * and ~/.config otherwise. Reads return optionals so that an absent value differs from zero, and
 * the Get functions fall back to their defaults. Writes replace the file as a whole: they keep its
 * mode and a link at its place, leave the old file intact when they fail, and lose nothing when
 * several threads write. The fixture points XDG_CONFIG_HOME at a fresh scratch folder for each
 * test and restores the variable afterwards.
 */
#include "platform/Settings.h"

#include "common/ScratchFolder.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Whole file as bytes, or empty when it cannot be opened.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own configuration home, so nothing touches the user's real settings.
class SettingsTest : public ::testing::Test {
 protected:
  // Records whether the variable was set at all, so TearDown can unset it rather than set it
  // empty.
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    if (old) oldConfig_ = old, hadConfig_ = true;
    setenv("XDG_CONFIG_HOME", scratch_.Path().c_str(), 1);
    // Setting the name also clears what an earlier test, which used another folder, left cached.
    SetSettingsApplicationName(L"tessavo");
  }
  // Restores the previous variable exactly, so later tests and the user's settings are untouched.
  void TearDown() override {
    if (hadConfig_) setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    // Resets the name in case a test changed it, as the first test below does.
    SetSettingsApplicationName(L"tessavo");
  }
  // The path the store is expected to use under the scratch home.
  std::string FilePath() const { return scratch_.Sub("Nerovalis LTD/tessavo.conf"); }
  // Forget what was cached, so the next read parses the file again.
  static void Reload() { SetSettingsApplicationName(L"tessavo"); }

  // Its path serves as the configuration home for the length of the test.
  ScratchFolder scratch_;
  // The variable's earlier value, meaningful only when hadConfig_ is true.
  std::string oldConfig_;
  bool hadConfig_ = false;
};

TEST_F(SettingsTest, FileLivesUnderTheConfigurationHome) {
  EXPECT_EQ(Utf8FromWide(SettingsFilePath()), FilePath());
  SetSettingsApplicationName(L"other");
  // A new application name changes only the file name, not the folder.
  EXPECT_EQ(Utf8FromWide(SettingsFilePath()), scratch_.Sub("Nerovalis LTD/other.conf"));

  // A relative XDG_CONFIG_HOME is invalid and ignored; then ~/.config is the home.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string expected = std::string(home);
  // HOME may already end in a slash, and the expectation puts exactly one before .config.
  if (expected.back() != '/') expected += '/';
  EXPECT_EQ(Utf8FromWide(SettingsFilePath()), expected + ".config/Nerovalis LTD/other.conf");
}

TEST_F(SettingsTest, AbsentIsNotZero) {
  // Before any write, both reads report absent and the Get functions return the given default.
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Close Application").has_value());
  EXPECT_FALSE(ReadSettingString(L"Settings", L"Default Viewer").has_value());
  EXPECT_EQ(GetProfileInt(L"Settings", L"Close Application", 1), 1);
  EXPECT_EQ(GetProfileString(L"Settings", L"Default Viewer", L"none"), L"none");

  // A stored 0 must read back, after a reload, as a present 0 rather than as absent.
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Close Application", 0));
  Reload();
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Close Application"), 0);
  EXPECT_EQ(GetProfileInt(L"Settings", L"Close Application", 1), 0);
  // Another key, and the same key in another section, stay absent.
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Open Downloaded File").has_value());
  EXPECT_FALSE(ReadSettingInt(L"Other", L"Close Application").has_value());

  // An empty string is stored as a value and reads back as empty, not as absent.
  ASSERT_TRUE(WriteProfileString(L"Settings", L"Default Viewer", L""));
  Reload();
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), std::wstring());
}

TEST_F(SettingsTest, PlainValuesAreReadableText) {
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Open Downloaded File", 1));
  ASSERT_TRUE(WriteProfileString(L"Settings", L"Default Viewer", L"/opt/Nerovalis/Brastel/Brastel"));
  ASSERT_TRUE(WriteProfileString(L"CTDetails", L"1", L"Pat: |16|16|"));
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Font Increment", -2));
  // Sections appear in the order first written and keys in write order, with a blank line between
  // sections and no spaces around the equals sign. Plain text, the bars and -2 are written as they
  // are.
  EXPECT_EQ(ReadText(FilePath()),
            "[Settings]\nOpen Downloaded File=1\nDefault Viewer=/opt/Nerovalis/Brastel/Brastel\n"
            "Font Increment=-2\n\n[CTDetails]\n1=Pat: |16|16|\n");
  // Names compare as registry names do, without regard to case.
  EXPECT_EQ(ReadSettingInt(L"settings", L"OPEN DOWNLOADED FILE"), 1);
  // Writing with other case replaces the existing key instead of adding a second one, and the
  // reload shows the change is in the file.
  ASSERT_TRUE(WriteProfileInt(L"SETTINGS", L"open downloaded file", 0));
  Reload();
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Open Downloaded File"), 0);
}

TEST_F(SettingsTest, SeveralValuesOfOneSection) {
  ASSERT_TRUE(WriteProfileString(L"CTDetails", L"1", L"Pat: |16|16|"));
  ASSERT_TRUE(WriteProfileString(L"CTDetails", L"3", L""));
  ASSERT_TRUE(WriteProfileString(L"MRDetails", L"2", L"other section"));
  EXPECT_EQ(GetProfileStrings(L"ctdetails", {L"1", L"2", L"3"}, L"absent"),
            (std::vector<std::wstring>{L"Pat: |16|16|", L"absent", L""}));
  EXPECT_EQ(GetProfileStrings(L"NMDetails", {L"1", L"2"}), (std::vector<std::wstring>{L"", L""}));
}

TEST_F(SettingsTest, AnyTextRoundTrips) {
  // Texts that a plain INI line would lose or misread: empty text and spaces at the edges, equals
  // signs, brackets and comment marks, backslashes that look like escapes, line breaks and control
  // characters, and C1 controls. Also an inner NUL, whose length of 10 is given because the
  // literal would stop at it, along with non-BMP characters and format specifiers.
  const std::wstring texts[] = {
      L"", L" leading", L"trailing ", L"  ", L"a=b=c", L"[bracket]", L";semicolon", L"#hash",
      L"C:\\Program Files\\Nerovalis\\Brastel.exe", L"\\", L"ends in \\", L"\\x41 is not A", L"\\n",
      L"line\nbreak\r\nand\ttab", L"\x01\x1f\x7f", std::wstring(L"nul\0inside", 10),
      L"\u00e9\u5c71\u7530 \U0001F600", L"\x85\x9f C1", L"\"quoted\" 'single'", L"%s %d ${HOME} $(x)"};
  int index = 0;
  for (const auto& text : texts) {
    // Each text gets its own key, "value 0", "value 1" and so on.
    const std::wstring name = FormatCW("value %d", index++);
    ASSERT_TRUE(WriteProfileString(L"Settings", name, text));
  }
  // Names and sections may hold the same characters.
  for (const auto& text : texts) ASSERT_TRUE(WriteProfileString(L"Names" + text, text, L"v" + text));

  // Reading after a reload tests the encoding in the file, not the cache.
  Reload();
  index = 0;
  for (const auto& text : texts) {
    const std::wstring name = FormatCW("value %d", index++);
    EXPECT_EQ(ReadSettingString(L"Settings", name), text) << Utf8FromWide(name);
    // Sections and names made of the same texts must also read back.
    EXPECT_EQ(ReadSettingString(L"Names" + text, text), L"v" + text) << Utf8FromWide(text);
  }
}

TEST_F(SettingsTest, HandEditedFileAndIntegerForms) {
  // Comment lines marked with ; and #, spaces around a section and around the equals sign, a CRLF
  // ending, a + sign, non-numbers, an out-of-range number, a line without an equals sign, and a
  // repeated section.
  scratch_.WriteFile("Nerovalis LTD/tessavo.conf",
                     "; kept by hand\n  [Settings]  \r\nDefault Viewer = /opt/viewer \r\n# note\n"
                     "Font Increment = +3\nClose Application=abc\nOpen Downloaded File=1x\n"
                     "Big=99999999999\nNegative=-7\nno equals sign\n[Settings]\nNegative=-8\n");
  Reload();
  // Spaces around the value are trimmed and the CR is dropped.
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), L"/opt/viewer");
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Font Increment"), 3);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Negative"), -8);  // the later line wins
  // Text that is not a whole number in range counts as absent, so the default applies.
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Close Application").has_value());
  // Text after the digits makes the value absent, unlike ParseIntPrefix, which would give 1.
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Open Downloaded File").has_value());
  // 99999999999 does not fit in 32 bits, so it reads as absent rather than saturated.
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Big").has_value());
  EXPECT_EQ(GetProfileInt(L"Settings", L"Close Application", 1), 1);
}

TEST_F(SettingsTest, SeesChangesByOtherProcesses) {
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Font Increment", 1));
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Font Increment"), 1);
  // Another program replaces the file (as it would with its own atomic write).
  const std::string other = scratch_.WriteFile("other.conf", "[Settings]\nFont Increment=12\n");
  // rename replaces the file in one step, and the read below happens without a Reload, so cached
  // values must not hide the changed file.
  ASSERT_EQ(rename(other.c_str(), FilePath().c_str()), 0);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Font Increment"), 12);
}

TEST_F(SettingsTest, WritesAreAtomicAndKeepModeAndLinks) {
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Font Increment", 1));
  struct stat info {};
  ASSERT_EQ(stat(scratch_.Sub("Nerovalis LTD").c_str(), &info), 0);
  // A newly made folder is private (0700) and a new file is 0600.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A mode the user set must survive a rewrite.
  ASSERT_EQ(chmod(FilePath().c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Font Increment", 2));
  ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Nothing but the file is left in its folder.
  int entries = 0;
  // Counting the entries would catch a temporary file left behind by the write.
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.Sub("Nerovalis LTD"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // A settings file that is a link stays a link; the file it points to gets the value.
  const std::string target = scratch_.WriteFile("dotfiles/tessavo.conf", "[Settings]\nFont Increment=5\n");
  // The settings file is replaced with a link to a file elsewhere.
  ASSERT_EQ(unlink(FilePath().c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), FilePath().c_str()), 0);
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Open Downloaded File", 1));
  ASSERT_EQ(lstat(FilePath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // The target keeps its old line and gains the new one.
  EXPECT_EQ(ReadText(target), "[Settings]\nFont Increment=5\nOpen Downloaded File=1\n");
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Font Increment", 1));
  const std::string folder = scratch_.Sub("Nerovalis LTD");
  const std::string before = ReadText(FilePath());
  // Hands the files to an unprivileged user and makes the folder read-only, so that user cannot
  // create a replacement beside the file.
  HandToUnprivileged(scratch_.Path());
  HandToUnprivileged(folder);
  HandToUnprivileged(FilePath());
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  // The write must report failure.
  EXPECT_FALSE(RunUnprivileged([] { return WriteProfileInt(L"Settings", L"Font Increment", 2); }));
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  // The old file must be unchanged, byte for byte.
  EXPECT_EQ(ReadText(FilePath()), before);
  Reload();
  // Reloads so the value comes from the file rather than from anything the failed write left
  // cached.
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Font Increment"), 1);
}

TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
  // Six threads each write eight keys in their own section, 48 values in all, with reads in
  // between.
  constexpr int kThreads = 6, kValues = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int v = 0; v < kValues; ++v) {
        WriteProfileInt(FormatCW("T%d", t), FormatCW("V%d", v), t * 100 + v);
        (void)ReadSettingInt(L"T0", L"V0");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Reload();
  // Each value must be t * 100 + v, for example 507 for section T5 and key V7.
  for (int t = 0; t < kThreads; ++t)
    for (int v = 0; v < kValues; ++v)
      EXPECT_EQ(ReadSettingInt(FormatCW("T%d", t), FormatCW("V%d", v)), t * 100 + v);
}

}  // namespace
