#include "ViewerTestEnvironment.h"

#include "common/ImageObjects.h"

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

std::unique_ptr<CDicomFile> MakeObject(const ObjectSpec& spec) {
  ImageObject object(spec.pixels ? spec.rows : 0, spec.pixels ? spec.columns : 0, 16, "MONOCHROME2");
  object.Set(0x0008, 0x0016, "UI", spec.sopClass)
      .Set(0x0008, 0x0018, "UI", spec.series + "." + std::to_string(spec.instance))
      .Text(0x0008, 0x0060, "CS", spec.modality)
      .Text(0x0010, 0x0010, "PN", spec.patient)
      .Text(0x0010, 0x0020, "LO", "ID1")
      .Set(0x0020, 0x000E, "UI", spec.series)
      .Text(0x0020, 0x0013, "IS", std::to_string(spec.instance))
      .Frames(spec.frames)
      .Window("1000", "2000");
  if (!spec.seriesDescription.empty()) object.Text(0x0008, 0x103E, "LO", spec.seriesDescription);
  if (spec.pixels)
    object.Pixels(ImageObject::Words(std::vector<uint16_t>(size_t{spec.rows} * spec.columns * spec.frames, spec.value)));
  else
    object.Frames(0);
  return object.Read();
}
