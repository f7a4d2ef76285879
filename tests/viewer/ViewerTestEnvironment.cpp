/*
 * Builds the shared view-test fixture: a global environment starts the Qt test application under
 * its own settings name, Reset empties the received-object tree, series list, selection and
 * download flag under the tree lock and deletes the settings file, File hands objects to the tree,
 * and MakeObject turns a recipe into a one-series object.
 */
#include "ViewerTestEnvironment.h"

#include <QFile>
#include <future>
#include <mutex>

#include "common/ImageObjects.h"
#include "common/QtTestApplication.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/SeriesList.h"
#include "platform/Settings.h"

namespace {

// gtest takes ownership of the environment; registering it at static initialisation makes it run
// before any test.
[[maybe_unused]] ::testing::Environment* const g_QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication([] { SetSettingsApplicationName(L"tessavo"); }));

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
  // The pointer is taken before the move, which leaves object empty.
  CDicomFile* held = object.get();
  std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  g_DicomDir.AddFile(std::move(object));
  return held;
}

bool ViewTest::TreeLockIsFree() {
  // A recursive mutex can be taken again by the thread that already holds it, so try_lock must run
  // on a fresh thread to tell whether the lock is held.
  return std::async(std::launch::async, [] {
           if (!g_DicomDir.m_hMutex.try_lock()) return false;
           g_DicomDir.m_hMutex.unlock();
           return true;
         }).get();
}

void ViewTest::SetDownloadRunning(bool running) {
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  g_DownloadRunning = running;
}

std::unique_ptr<CDicomFile> MakeObject(const ObjectRecipe& recipe) {
  // Without pixels, rows and columns are zero and Frames(0) below clears the frame count.
  ImageObject object(recipe.pixels ? recipe.rows : 0, recipe.pixels ? recipe.columns : 0, 16, "MONOCHROME2");
  object.Set(0x0008, 0x0016, "UI", recipe.sopClass)
      .Set(0x0008, 0x0018, "UI", recipe.series + "." + std::to_string(recipe.instance))
      .Text(0x0008, 0x0060, "CS", recipe.modality)
      .Text(0x0010, 0x0010, "PN", recipe.patient)
      .Text(0x0010, 0x0020, "LO", "ID1")
      .Set(0x0020, 0x000E, "UI", recipe.series)
      .Text(0x0020, 0x0013, "IS", std::to_string(recipe.instance))
      .Frames(recipe.frames)
      .Window("1000", "2000");
  if (!recipe.seriesDescription.empty()) object.Text(0x0008, 0x103E, "LO", recipe.seriesDescription);
  if (recipe.pixels)
    object.Pixels(
        ImageObject::Words(std::vector<uint16_t>(size_t{recipe.rows} * recipe.columns * recipe.frames, recipe.value)));
  else object.Frames(0);
  return object.Read();
}
