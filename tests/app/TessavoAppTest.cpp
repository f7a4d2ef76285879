/*
 * Tests the application-level steps: picking the launch argument, accepting only vederar launch
 * URLs, filling in a default viewer, and the order of work in InitInstance and ExitInstance. The
 * download side is replaced through g_DownloadHooks lambdas, which the WindowTest fixture resets
 * before and after each test. theApp is global, so tests that open its main window reset
 * m_pMainDlg afterwards.
 */
#include <QFile>
#include <QTimer>
#include <atomic>
#include <thread>

#include "QtTestEnvironment.h"
#include "app/TessavoApp.h"
#include "app/TessavoDlg.h"
#include "platform/Settings.h"

namespace {

class TessavoAppTest : public WindowTest {};

// Plain TEST: a pure function needs no fixture.
TEST(FirstNonOptionArgument, SkipsTheProgramAndOptions) {
  struct Case { QStringList arguments; std::wstring expected; };
  // The program name is skipped, and so is every argument starting with '-': "-v" and "--x" are
  // passed over and "second" is returned. A list with no other argument gives an empty string.
  const Case cases[] = {
      {{"tessavo"}, L""},
      {{"tessavo", "vederar://h=x&ssl=no&action=a&session_id=1"}, L"vederar://h=x&ssl=no&action=a&session_id=1"},
      {{"tessavo", "-v", "--x", "second", "third"}, L"second"},
      {{"tessavo", "-only"}, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstNonOptionArgument(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}

TEST_F(TessavoAppTest, OnlyALaunchUrlOfTheVederarSchemeStartsTheDownload) {
  std::vector<std::wstring> started;
  g_DownloadHooks.startDownload = [&](const std::wstring& url) {
    started.push_back(url);
    return true;
  };
  EXPECT_FALSE(StartDownloadFromLaunchUrl(L""));
  EXPECT_FALSE(StartDownloadFromLaunchUrl(L"http://vederar://x"));
  EXPECT_FALSE(StartDownloadFromLaunchUrl(L"VEDERAR://h=x&ssl=no&action=a&session_id=1"));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(StartDownloadFromLaunchUrl(L"vederar://h=x&ssl=no&action=a&session_id=1"));
  EXPECT_EQ(started, std::vector<std::wstring>{L"vederar://h=x&ssl=no&action=a&session_id=1"});
}

TEST_F(TessavoAppTest, DefaultViewerTakesTheFirstCandidateThatExists) {
  const std::wstring second = m_Folder + L"/Orvinel Pro";
  const std::wstring third = m_Folder + L"/Brastel";
  // Opening for writing creates empty files; the candidates only need to exist.
  for (const std::wstring& path : {second, third}) {
    QFile file(QString::fromStdWString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // The missing first candidate is skipped and the first existing one, second, is written.
  CompleteDefaultViewer({m_Folder + L"/missing", second, third});
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), second);

  // An already written viewer is kept even when a candidate exists.
  WriteProfileString(L"Settings", L"Default Viewer", L"/kept");
  CompleteDefaultViewer({third});
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), L"/kept") << "a set viewer is left alone";
}

TEST_F(TessavoAppTest, NoCandidateLeavesDefaultViewerUnwritten) {
  CompleteDefaultViewer({m_Folder + L"/missing"});
  EXPECT_FALSE(ReadSettingString(L"Settings", L"Default Viewer").has_value());
}

TEST_F(TessavoAppTest, InitInstanceStartsTheDownloadBeforeTheWindowOpensAndReturnsFalse) {
  std::vector<std::wstring> started;
  bool running = false;
  bool timerAtOpening = false;
  g_DownloadHooks.startDownload = [&](const std::wstring& url) {
    started.push_back(url);
    running = true;
    return true;
  };
  g_DownloadHooks.isDownloadRunning = [&] { return running; };
  // Fires only once InitInstance runs the window's event loop. It records whether the window's
  // timer was already running, then ends the download and closes the window so that InitInstance
  // returns.
  QTimer::singleShot(0, [&] {
    timerAtOpening = theApp.m_pMainDlg && theApp.m_pMainDlg->m_Timer.isActive();
    running = false;
    theApp.m_pMainDlg->reject();
  });
  EXPECT_FALSE(theApp.InitInstance({"tessavo", "-x", "vederar://h=x&ssl=no&action=a&session_id=1"}));
  EXPECT_EQ(started, std::vector<std::wstring>{L"vederar://h=x&ssl=no&action=a&session_id=1"});
  EXPECT_TRUE(timerAtOpening) << "the window saw the download running as it opened";
  // The file name follows the application name set for the test environment.
  EXPECT_EQ(SettingsFilePath().substr(SettingsFilePath().rfind(L'/')), L"/tessavo.conf");
  // theApp outlives the test, so its window is dropped here.
  theApp.m_pMainDlg.reset();
}

TEST_F(TessavoAppTest, ADownloadThatEndedBeforeTheWindowOpenedIsStillExported) {
  int exports = 0;
  g_DownloadHooks.startDownload = [](const std::wstring&) { return true; };
  // The download is over before the window opens, yet the export must still run, exactly once.
  g_DownloadHooks.isDownloadRunning = [] { return false; };  // over before the window opened
  g_DownloadHooks.exportDownloadedSeries = [&](const ExportCallbacks&) {
    ++exports;
    theApp.m_pMainDlg->reject();
    return ExportOutcome{};
  };
  QTimer giveUp;  // without the export the window would stay open
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { theApp.m_pMainDlg->reject(); });
  // After 5 s the window is closed anyway, so a missing export fails the count instead of hanging
  // the test.
  giveUp.start(5000);
  EXPECT_FALSE(theApp.InitInstance({"tessavo", "vederar://h=x&ssl=no&action=a&session_id=1"}));
  EXPECT_EQ(exports, 1);
  theApp.m_pMainDlg.reset();
}

TEST_F(TessavoAppTest, ExitInstanceClosesTheConnectionWaitsForTheThreadThenReleases) {
  // Atomics, because the download thread and ExitInstance read and write these from two threads.
  std::atomic<bool> running{true};
  std::atomic<bool> closed{false};
  bool runningAtRelease = true;
  int releases = 0;
  g_DownloadHooks.isDownloadRunning = [&] { return running.load(); };
  g_DownloadHooks.closeConnection = [&] { closed = true; };
  g_DownloadHooks.releaseDownload = [&] {
    ++releases;
    runningAtRelease = running;
  };
  // Ends "running" 120 ms after the connection is closed. runningAtRelease being false then shows
  // that ExitInstance waited for the thread before releasing.
  std::thread download([&] {
    while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    running = false;
  });
  EXPECT_EQ(theApp.ExitInstance(), 0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(runningAtRelease);
  download.join();
}

TEST_F(TessavoAppTest, ExitInstanceWithoutADownloadOnlyReleases) {
  bool closed = false;
  int releases = 0;
  // With the hooks as SetUp reset them, ExitInstance does not close the connection but still
  // releases once.
  g_DownloadHooks.closeConnection = [&] { closed = true; };
  g_DownloadHooks.releaseDownload = [&] { ++releases; };
  EXPECT_EQ(theApp.ExitInstance(), 0);
  EXPECT_FALSE(closed);
  EXPECT_EQ(releases, 1);
}

}  // namespace
