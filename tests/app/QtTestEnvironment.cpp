/*
 * Sets up the shared offscreen Qt application once for all tests and gives each WindowTest a clean
 * start and end. SetUp routes message boxes into m_Messages, makes both choosers answer
 * "cancelled" and creates a temporary folder. TearDown restores the default prompts and removes
 * the folder and the settings file.
 */
#include "QtTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "app/DialogTemplate.h"
#include "common/QtTestApplication.h"
#include "platform/Settings.h"

namespace {

// Google Test owns the registered environment. The lambda fixes the dialog base units and the
// settings application name, which the settings file name follows.
[[maybe_unused]] ::testing::Environment* const g_QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication([] {
      ForceDialogBaseUnits(DialogBaseUnits{6, 13});
      SetSettingsApplicationName(L"tessavo");
    }));

}  // namespace

void WindowTest::SetUp() {
  QFile::remove(QString::fromStdWString(SettingsFilePath()));
  // Resets the hooks so that lambdas left by an earlier test, which capture that test's locals,
  // are never called.
  g_DownloadHooks = DownloadHooks{};
  g_UiPrompts.showMessage = [this](QWidget*, const std::wstring& text, MessageIcon icon) {
    m_Messages.push_back({text, icon});
  };
  // An empty optional is a cancelled choice.
  g_UiPrompts.chooseApplication = [](QWidget*, const std::wstring&) { return std::optional<std::wstring>(); };
  g_UiPrompts.chooseTextFileToSave = [](QWidget*, const std::wstring&, const std::wstring&) {
    return std::optional<std::wstring>();
  };
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tessavo-app-test-XXXXXX"));
  // Without this, the QTemporaryDir would delete the folder when it goes out of scope at the end
  // of SetUp. TearDown removes it instead.
  folder.setAutoRemove(false);
  m_Folder = folder.path().toStdWString();
}

void WindowTest::TearDown() {
  g_DownloadHooks = DownloadHooks{};
  g_UiPrompts = DefaultUiPrompts();
  QDir(QString::fromStdWString(m_Folder)).removeRecursively();
  QFile::remove(QString::fromStdWString(SettingsFilePath()));
}

bool ProcessEventsUntil(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  // The condition is checked before any events are processed, so one that already holds returns
  // true at once.
  while (!condition()) {
    // Gives up after about 10 s and returns false.
    if (clock.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The short sleep leaves time for other threads, such as a file model's loader, to deliver
    // results.
    QThread::msleep(5);
  }
  return true;
}
