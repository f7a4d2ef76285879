#include "dicom/Uid.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <set>
#include <string>

#include "common/CommandOutput.h"
#include "common/TestPaths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

TEST(Uid, MachineHashIsCrc32WithZeroStartAndNoFinalInversion) {
  const char* check = "123456789";
  // zlib.crc32(b"123456789", 0xFFFFFFFF) ^ 0xFFFFFFFF: the same polynomial started at 0.
  EXPECT_EQ(MachineHashCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x2DFD2D88u);
}

TEST(Uid, MachineValueIsThatOfThisHostAsPythonSeesIt) {
  std::string printed;
  ASSERT_TRUE(ReadCommandOutput("/usr/bin/python3 '" + SourceDir() + "/tests/dicom/machine_value.py'", printed));
  EXPECT_EQ(std::to_string(ComputeMachineHash()) + "\n", printed);
  // The first component after the root of every new UID.
  const std::string root = "2.999.1046.1.3.1.4.";
  const std::string uid = NewUid(L"");
  ASSERT_EQ(uid.compare(0, root.size(), root), 0) << uid;
  EXPECT_EQ(uid.substr(root.size(), uid.find('.', root.size()) - root.size()) + "\n", printed);
}

TEST(Uid, NewUidStartsWithTheRootAndStaysWithin63Characters) {
  const std::string a = NewUid(L"");
  const std::string b = NewUid(L"");
  const std::string root = "2.999.1046.1.3.1.4.";
  EXPECT_EQ(a.compare(0, root.size(), root), 0) << a;
  EXPECT_NE(a, b);  // the counter differs even within one second
  EXPECT_LE(a.size(), 63u);
  EXPECT_NE(a.back(), '.');
  size_t components = 0;
  for (char c : a.substr(root.size() - 1)) components += c == '.';
  EXPECT_EQ(components, 4u) << a;
}

// A valid UID root of exactly `length` characters: "1.5.5...", its last component "57" for
// an even length.
std::string RootOfLength(size_t length) {
  std::string root = "1";
  while (root.size() + 2 <= length) root += ".5";
  if (root.size() < length) root += "7";
  return root;
}

// At most 64 characters; components of digits, none empty, none with a leading zero.
bool IsWellFormedUid(const std::string& uid) {
  if (uid.empty() || uid.size() > 64) return false;
  size_t start = 0;
  for (size_t i = 0; i <= uid.size(); ++i) {
    if (i < uid.size() && uid[i] != '.') {
      if (uid[i] < '0' || uid[i] > '9') return false;
      continue;
    }
    if (i == start || (i - start > 1 && uid[start] == '0')) return false;
    start = i + 1;
  }
  return true;
}

TEST(Uid, NewUidsAreDistinctWhateverTheRoot) {
  // A settings folder of its own: the tests of this file run side by side.
  const std::string config = BinaryDir() + "/uid-settings-test-distinct";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::set<std::string> seen;
  size_t made = 0, rootsTaken = 0;
  for (size_t length = 10; length <= 54; ++length) {
    const std::string root = RootOfLength(length);
    ASSERT_EQ(root.size(), length);
    ASSERT_TRUE(WriteProfileString(L"Settings", L"Implementation UID Root", WideFromUtf8(root)));
    LoadUidRootsFromSettings();
    const std::string instanceRoot = Utf8FromWide(g_InstanceUidRoot);
    // A root that leaves no room for the unique parts is refused for the built-in one.
    const bool taken = instanceRoot == root + ".3.1.4";
    EXPECT_EQ(taken, length <= 35) << root;
    if (!taken) {
      EXPECT_EQ(instanceRoot, "2.999.1046.1.3.1.4");
    }
    rootsTaken += taken;
    for (int i = 0; i < 2223; ++i, ++made) {
      const std::string uid = NewUid(L"");
      ASSERT_TRUE(IsWellFormedUid(uid)) << uid;
      ASSERT_LE(uid.size(), 63u) << uid;
      ASSERT_EQ(uid.compare(0, instanceRoot.size() + 1, instanceRoot + "."), 0) << uid;
      ASSERT_TRUE(seen.insert(uid).second) << "repeated: " << uid;
    }
  }
  EXPECT_GE(made, 100000u);
  EXPECT_EQ(rootsTaken, 26u);
  WriteProfileString(L"Settings", L"Implementation UID Root", kDefaultImplementationUidRoot);
  LoadUidRootsFromSettings();
}

TEST(Uid, ARootOf29CharactersKeepsTheCounterWhole) {
  const std::wstring root = L"1.2.826.0.1.3680043.9.1234567.3.1.4";
  const std::string a = NewUid(root), b = NewUid(root), c = NewUid(root);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  // The last component is the counter, one up each time.
  auto counter = [](const std::string& uid) { return std::stoull(uid.substr(uid.rfind('.') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
  EXPECT_EQ(counter(c), counter(b) + 1);
  // A root that leaves no room for the process id and the counter gives no UID.
  EXPECT_EQ(NewUid(WideFromUtf8(RootOfLength(42))), "");
  EXPECT_NE(NewUid(WideFromUtf8(RootOfLength(41))), "");
}

TEST(Uid, RootsComeFromTheSettings) {
  const std::string config = BinaryDir() + "/uid-settings-test-roots";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ASSERT_TRUE(WriteProfileString(L"Settings", L"Implementation UID Root", L"1.2.3.4"));
  LoadUidRootsFromSettings();
  EXPECT_EQ(g_InstanceUidRoot, L"1.2.3.4.3.1.4");
  EXPECT_EQ(ImplementationClassUid(), "1.2.3.4.3.0.3.5.4");
  for (const wchar_t* unusable : {L"", L"1.02.3", L"1..2", L"org.example", L"1.2.3456789012345678901234567890123456789012345678901234567"}) {
    ASSERT_TRUE(WriteProfileString(L"Settings", L"Implementation UID Root", unusable));
    LoadUidRootsFromSettings();
    EXPECT_EQ(g_InstanceUidRoot, L"2.999.1046.1.3.1.4") << unusable;
  }
}
