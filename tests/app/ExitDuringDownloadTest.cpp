// The program's exit with the real download thread behind it: whatever the connection is
// waiting for, closing the main window ends the download promptly and cleanly.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>

#include "QtTestEnvironment.h"
#include "ServerHarness.h"
#include "app/DownloadHooks.h"
#include "app/TessavoApp.h"
#include "app/TessavoDlg.h"
#include "download/DownloadThread.h"

namespace {

class ExitDuringDownloadTest : public WindowTest {};

TEST_F(ExitDuringDownloadTest, ClosingTheWindowEndsTheDownloadWhateverItWaitsFor) {
  struct Case {
    const char* waitingFor;
    std::vector<std::string> steps;
    const char* loggedBefore;  // the server's log line after which the download waits so
  };
  const Case cases[] = {
      {"the first \"next\"", {"wait-close"}, "request "},
      {"an association request", {"next", "expect-ok", "wait-close"}, "ok"},
  };
  for (const Case& c : cases) {
    InstallDownloadHooks();
    ServerProcess server;
    ASSERT_TRUE(server.Start(c.steps)) << c.waitingFor;
    const QString url = QStringLiteral("vederar://server=127.0.0.1:%1&ssl=no&action=a&session_id=exit").arg(server.Port());
    // The window closes once it is open and the download waits in its read; after half a
    // minute it closes anyway, so that the test cannot hang.
    bool waiting = false;
    QElapsedTimer clock;
    clock.start();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      CTessavoDlg* window = theApp.m_pMainDlg.get();
      if (!window || !window->isVisible()) return;
      waiting = !server.LogLinesStartingWith(c.loggedBefore).empty() && DownloadThreadIsReading();
      if (!waiting && clock.elapsed() < 30000) return;
      closer.stop();
      window->close();
    });
    closer.start(20);
    EXPECT_FALSE(theApp.InitInstance({QStringLiteral("tessavo"), url}));
    EXPECT_TRUE(waiting) << c.waitingFor;
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(theApp.ExitInstance(), 0);
    const auto waited = std::chrono::steady_clock::now() - closed;
    EXPECT_LT(waited, std::chrono::seconds(3)) << c.waitingFor;  // not the 5 s or 300 s time-outs
    EXPECT_FALSE(IsDownloadRunning());
    EXPECT_EQ(g_Socket, -1);
    theApp.m_pMainDlg.reset();
    EXPECT_TRUE(server.WaitForExit(30)) << c.waitingFor;
    EXPECT_FALSE(server.LogLinesStartingWith("eof").empty()) << c.waitingFor;  // the client closed
  }
}

}  // namespace
