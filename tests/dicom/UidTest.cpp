#include "dicom/Uid.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include "common/CommandOutput.h"
#include "common/TestPaths.h"
#include "platform/Settings.h"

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

TEST(Uid, LongRootIsCutAndNeverEndsWithADot) {
  // 62 characters leave room for one more, a dot, which is then dropped again.
  std::wstring root = L"1.22";
  while (root.size() < 62) root += L".9";
  root.resize(62);
  ASSERT_NE(root.back(), L'.');
  EXPECT_EQ(NewUid(root), std::string(root.begin(), root.end()));
  // 60 characters: a dot and two digits of the machine value fit.
  const std::string cut = NewUid(root.substr(0, 60));
  EXPECT_EQ(cut.size(), 63u);
  EXPECT_EQ(cut[60], '.');
}

TEST(Uid, RootsComeFromTheSettings) {
  const std::string config = BinaryDir() + "/uid-settings-test";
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
