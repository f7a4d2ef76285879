#include "ViewerTestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <mutex>

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/SeriesList.h"
#include "platform/Settings.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    m_Config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_Config->path().toLocal8Bit());
    m_Application = std::make_unique<QApplication>(m_Argc, m_Argv);
    SetSettingsApplicationName(L"tessavo");
  }
  void TearDown() override {
    m_Application.reset();
    m_Config.reset();
  }

private:
  int m_Argc = 1;
  char m_Name[16] = "test_viewer";
  char* m_Argv[2] = {m_Name, nullptr};
  std::unique_ptr<QTemporaryDir> m_Config;
  std::unique_ptr<QApplication> m_Application;
};

[[maybe_unused]] ::testing::Environment* const g_QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void ViewTest::Reset() {
  std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  g_SeriesList.clear();
  g_SelectedSeries = -1;
  g_DicomDir.Clear();
  SetDownloadRunning(false);
  QFile::remove(QString::fromStdWString(SettingsFilePath()));
}

CDicomFile* ViewTest::File(std::unique_ptr<CDicomFile> object) {
  CDicomFile* held = object.get();
  std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  g_DicomDir.AddFile(std::move(object));
  return held;
}

void ViewTest::SetDownloadRunning(bool running) {
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  g_DownloadRunning = running;
}
