// Every test process of this folder reads and writes its settings in a folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace {

// An environment rather than a global's initialiser, because the settings' own globals do
// not exist yet while this file's are built.
class IsolatedSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/tessavo-settings-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    m_Folder = folder;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    SetSettingsApplicationName(L"tessavo-download-test");
  }
  void TearDown() override { DeleteFolderRecursive(WideFromUtf8(m_Folder)); }

 private:
  std::string m_Folder;
};

::testing::Environment* const g_IsolatedSettings = ::testing::AddGlobalTestEnvironment(new IsolatedSettings);

}  // namespace
