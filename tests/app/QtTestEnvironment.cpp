#include "QtTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "app/DialogTemplate.h"
#include "platform/Settings.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    m_Config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_Config->path().toLocal8Bit());
    m_Application = std::make_unique<QApplication>(m_Argc, m_Argv);
    ForceDialogBaseUnits(DialogBaseUnits{6, 13});
    SetSettingsApplicationName(L"tessavo");
  }
  void TearDown() override {
    m_Application.reset();
    m_Config.reset();
  }

private:
  int m_Argc = 1;
  char m_Name[16] = "test_app";
  char* m_Argv[2] = {m_Name, nullptr};
  std::unique_ptr<QTemporaryDir> m_Config;
  std::unique_ptr<QApplication> m_Application;
};

[[maybe_unused]] ::testing::Environment* const g_QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void WindowTest::SetUp() {
  QFile::remove(QString::fromStdWString(SettingsFilePath()));
  g_DownloadHooks = DownloadHooks{};
  g_UiPrompts.showMessage = [this](QWidget*, const std::wstring& text, MessageIcon icon) {
    m_Messages.push_back({text, icon});
  };
  g_UiPrompts.chooseApplication = [](QWidget*, const std::wstring&) { return std::optional<std::wstring>(); };
  g_UiPrompts.chooseTextFileToSave = [](QWidget*, const std::wstring&, const std::wstring&) {
    return std::optional<std::wstring>();
  };
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tessavo-app-test-XXXXXX"));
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
  while (!condition()) {
    if (clock.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}
