/*
 * Drives the main dialog against a download side that each test steers by hand. FakeDownload
 * replaces the download hooks, and a test sets running, connected and selected and then either
 * calls OnTimer itself or lets the 250 ms timer fire. The tests cover the toolbar buttons and
 * views, the status picture during a download, the single export once the download ends, and what
 * follows a created zip under the "Settings" profile keys. They also cover opening the user guide
 * through an xdg-open found on PATH, a termination request during the export, and the window's
 * keys and destruction. The scripts written into m_Folder record their arguments in a temporary
 * file and then rename it into place, so a poll never reads a half-written record.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "QtTestEnvironment.h"
#include "app/AppImages.h"
#include "app/ButtonColor.h"
#include "app/DlgWait.h"
#include "app/TessavoDlg.h"
#include "common/ImageObjects.h"
#include "dicom/DicomDir.h"
#include "download/SeriesList.h"
#include "platform/Settings.h"
#include "platform/Termination.h"
#include "viewer/ViewImage.h"
#include "viewer/ViewThumbnail.h"

namespace {

// A download side that a test steers by hand.
struct FakeDownload {
  // Returned by isDownloadRunning. The window starts its timer when this is true at show(), and
  // exports once it has turned false.
  bool running = false;
  bool connected = false;
  bool selected = false;
  // Counts the calls of the export hook, so a test can check that the export ran exactly once.
  int exports = 0;
  // Returned by every export. Its kind decides whether the callbacks run.
  ExportOutcome outcome;
  bool waitShownDuringExport = false;

  // The hooks capture this and read the fields on each call, so a test can change them between
  // timer ticks.
  void Install() {
    g_DownloadHooks.isDownloadRunning = [this] { return running; };
    g_DownloadHooks.isConnected = [this] { return connected; };
    g_DownloadHooks.hasSelectedSeries = [this] { return selected; };
    g_DownloadHooks.exportDownloadedSeries = [this](const ExportCallbacks& callbacks) {
      ++exports;
      // With NothingToDo the export returns at once, without calling back. Otherwise beforeWriting
      // is expected to put up a visible CDlgWait, which the scan of top-level windows records, and
      // keepResponsive then gets its call.
      if (outcome.kind != ExportOutcome::Kind::NothingToDo) {
        callbacks.beforeWriting();
        for (QWidget* window : QApplication::topLevelWidgets())
          if (auto* wait = qobject_cast<CDlgWait*>(window); wait && wait->isVisible()) waitShownDuringExport = true;
        callbacks.keepResponsive();
      }
      return outcome;
    };
  }
};

class MainDialogTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The fake hooks are installed after the base SetUp, so they replace whatever the base put
    // there.
    m_Download.Install();
  }
  // The centre of the status light in the drawn status picture (a 174 x 21 control shows
  // the 30 x 16 picture scaled by 19/16 at (69, 1)).
  static QColor StatusLightColour(CTessavoDlg& dialog) {
    const QImage drawn = dialog.Control(kIdStatusPicture)->grab().toImage();
    // The picture starts at x 69 and spans 30 * 19 / 16 = 35.6 pixels across and 19 down. (100,
    // 10) lies 31 pixels in and 9 down.
    return drawn.pixelColor(100, 10);
  }
  std::wstring MakeFile(const std::wstring& name, const QByteArray& content, bool executable) {
    const QString path = QString::fromStdWString(m_Folder + L"/" + name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Without executable, the file keeps the permissions it was created with. The test of a viewer
    // that cannot start relies on this.
    if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path.toStdWString();
  }
  FakeDownload m_Download;
};

TEST_F(MainDialogTest, ButtonsShowTheirTooltipsAndImages) {
  CTessavoDlg dialog;
  dialog.show();
  struct Case { int id; const char* tip; QSize image; };
  for (const Case& c : {Case{1628, "Open the user guide", {22, 26}},
                        Case{1629, "Display program information, version number and copyright", {30, 30}},
                        Case{1630, "Quit the application", {30, 30}}, Case{1638, "View the header of the file", {32, 32}},
                        Case{1683, "Open a zip file", {32, 32}}}) {
    auto* button = dialog.Control<QPushButton>(c.id);
    EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tip)) << c.id;
    EXPECT_FALSE(button->icon().isNull()) << c.id;
    EXPECT_EQ(button->iconSize(), c.image) << c.id;
  }
  // ToolTipText is static, so it can be asked for an id without a window; 1623 has no tip.
  EXPECT_TRUE(CTessavoDlg::ToolTipText(1623).isEmpty());
  EXPECT_EQ(dialog.Control<CButtonColor>(kIdSeriesLabel)->text(), QStringLiteral("Downloaded Series"));
  EXPECT_FALSE(dialog.Control<CButtonColor>(kIdStatusLine)->text().isEmpty());
}

TEST_F(MainDialogTest, ViewsTakeTheFramesAndTheBarsReachTheRightEdge) {
  CTessavoDlg dialog;
  dialog.show();
  ASSERT_NE(dialog.m_pViewThumbnail, nullptr);
  ASSERT_NE(dialog.m_pViewImage, nullptr);
  EXPECT_EQ(dialog.m_pViewThumbnail->geometry(), QRect(11, 120, 174, 374));
  EXPECT_EQ(dialog.m_pViewImage->geometry(), QRect(194, 89, 449, 405));
  EXPECT_TRUE(dialog.m_pViewThumbnail->isVisible());
  EXPECT_FALSE(dialog.Control(kIdThumbnailFrame)->isVisible());
  EXPECT_FALSE(dialog.Control(kIdImageFrame)->isVisible());
  // Both bars keep 11 pixels on the left and 9 on the right, so 653 - 9 - 11 = 633, one more than
  // the template's 632. The status line's top is 540 - 9 - 24 = 507, which leaves 9 pixels below
  // it.
  EXPECT_EQ(dialog.Control(kIdButtonFrame)->geometry(), QRect(11, 11, 653 - 9 - 11, 68));
  EXPECT_EQ(dialog.Control(kIdStatusLine)->geometry(), QRect(11, 540 - 9 - 24, 653 - 9 - 11, 24));
  EXPECT_EQ(dialog.Control(kIdStatusPicture)->geometry(), QRect(11, 89, 174, 21));
  EXPECT_EQ(dialog.Control(kIdSeriesLabel)->geometry(), QRect(11, 89, 174, 21));
  EXPECT_EQ(dialog.focusWidget(), dialog.m_pViewImage) << "the image view has the keyboard focus";
}

TEST_F(MainDialogTest, WithoutADownloadNoTimerRunsAndTheLabelShows) {
  CTessavoDlg dialog;
  dialog.show();
  EXPECT_FALSE(dialog.m_Timer.isActive());
  EXPECT_TRUE(dialog.Control(kIdSeriesLabel)->isVisible());
  EXPECT_FALSE(dialog.Control(kIdStatusPicture)->isVisible());
  EXPECT_FALSE(dialog.Control(kIdViewHeader)->isEnabled());
  // Handing out pending events gives any queued call the chance to run, so the export count shows
  // that nothing was exported.
  QCoreApplication::processEvents();
  EXPECT_EQ(m_Download.exports, 0);
}

TEST_F(MainDialogTest, ADownloadAtOpeningStartsTheTimerAndShowsTheStatusPicture) {
  m_Download.running = true;
  CTessavoDlg dialog;
  dialog.show();
  EXPECT_TRUE(dialog.m_Timer.isActive());
  EXPECT_EQ(dialog.m_Timer.interval(), 250);
  EXPECT_FALSE(dialog.Control(kIdSeriesLabel)->isVisible());
  EXPECT_TRUE(dialog.Control(kIdStatusPicture)->isVisible());
  EXPECT_FALSE(dialog.Control(kIdViewHeader)->isEnabled());
  m_Download.running = false;
}

TEST_F(MainDialogTest, TheConnectionPictureFollowsTheConnection) {
  m_Download.running = true;
  CTessavoDlg dialog;
  dialog.show();
  EXPECT_FALSE(dialog.m_ShownConnected);
  EXPECT_EQ(dialog.m_StatusBitmapIds[0], kBitmapConnecting1);
  EXPECT_EQ(dialog.m_StatusBitmapIds[1], kBitmapConnecting2);
  // Each grab paints the control anew, and both drawings must show the amber light.
  for (int i = 0; i < 2; ++i) {
    const QColor light = StatusLightColour(dialog);
    EXPECT_GT(light.red(), light.green()) << "an amber light before the connection";
  }

  m_Download.connected = true;
  // OnTimer is called directly rather than waiting 250 ms, so the change of picture happens at a
  // known point.
  dialog.OnTimer();
  EXPECT_TRUE(dialog.m_ShownConnected);
  EXPECT_EQ(dialog.m_StatusBitmapIds[0], kBitmapConnected1);
  EXPECT_EQ(dialog.m_StatusBitmapIds[1], kBitmapConnected2);
  const QColor first = StatusLightColour(dialog);
  const QColor second = StatusLightColour(dialog);
  EXPECT_GT(first.green(), first.red()) << "a green light once connected";
  EXPECT_GT(second.green(), second.red());
  // No OnTimer runs between the two grabs, so the picture changes from one drawing to the next
  // rather than per timer tick.
  EXPECT_NE(first, second) << "successive drawings alternate the two pictures";
  EXPECT_TRUE(dialog.m_Timer.isActive());
  // The export is not started while running is still true.
  EXPECT_EQ(m_Download.exports, 0);
  m_Download.running = false;
}

TEST_F(MainDialogTest, TheExportRunsOnceWhenTheDownloadHasEnded) {
  m_Download.running = true;
  m_Download.selected = true;
  CTessavoDlg dialog;
  dialog.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(m_Download.exports, 0);

  m_Download.running = false;
  // The real timer must notice the end of the download by itself; here OnTimer is not called by
  // hand.
  ASSERT_TRUE(ProcessEventsUntil([&] { return m_Download.exports > 0; }));
  EXPECT_FALSE(dialog.m_Timer.isActive());
  // More than two timer periods later there is still just the one export.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(m_Download.exports, 1);
  EXPECT_TRUE(dialog.Control(kIdSeriesLabel)->isVisible());
  EXPECT_FALSE(dialog.Control(kIdStatusPicture)->isVisible());
  // The view-header button, disabled so far, is enabled only after the export.
  EXPECT_TRUE(dialog.Control(kIdViewHeader)->isEnabled());
  EXPECT_TRUE(m_Messages.empty()) << "an empty series list reports nothing";
}

TEST_F(MainDialogTest, TheSelectedSeriesIsShownOnceMoreWhenTheDownloadHasEnded) {
  // Two objects of one series, the second received first: once the download has ended the
  // view shows the series with both frames, sorted by instance number.
  const auto object = [](int instance) {
    ImageObject made(2, 2, 16, "MONOCHROME2");
    made.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .Set(0x0008, 0x0018, "UI", "1.2.3.9." + std::to_string(instance))
        .Set(0x0020, 0x000E, "UI", "1.2.3.9")
        .Text(0x0020, 0x0013, "IS", std::to_string(instance))
        .Pixels(ImageObject::Words({1, 2, 3, 4}));
    return made.Read();
  };
  m_Download.running = true;
  CTessavoDlg dialog;
  dialog.show();
  // Only the main window's timer may show the series here.
  dialog.m_pViewThumbnail->m_Heartbeat.stop();
  dialog.m_pViewThumbnail->m_ToolTipTimer.stop();
  {
    // The record is made with the first object; the second arrives after the strip's last look.
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    g_DicomDir.AddFile(object(2));
    // The series list is built while only instance 2 is in the tree. Instance 1 is added
    // afterwards, so the record lacks it until the series is shown again.
    UpdateSeriesList();
    g_DicomDir.AddFile(object(1));
    g_SelectedSeries = 0;
  }
  ASSERT_EQ(dialog.m_pViewImage->GetSeries(), nullptr);
  m_Download.running = false;
  // With running false, this one tick exports and then shows the selected series once more with
  // both objects.
  dialog.OnTimer();
  EXPECT_EQ(m_Download.exports, 1);
  {
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    ASSERT_EQ(dialog.m_pViewImage->GetSeries(), &g_SeriesList[0]);
    EXPECT_EQ(g_SeriesList[0].m_FrameSlotCount, 2u);
    ASSERT_EQ(g_SeriesList[0].m_Images.size(), 2u);
    // Instance 1 arrived last, yet it comes first, so the frames are ordered by instance number
    // and not by arrival.
    EXPECT_EQ(g_SeriesList[0].m_Images[0]->GetSOPInstanceUID(), L"1.2.3.9.1");
    // The globals are emptied under the lock so that later tests start with no series and nothing
    // selected.
    g_SeriesList.clear();
    g_SelectedSeries = -1;
    g_DicomDir.Clear();
  }
}

class ExportEndTest : public MainDialogTest {
protected:
  // Opens the main window during a download, ends the download and lets the timer export.
  void RunExportTo(CTessavoDlg& dialog, const std::wstring& zipPath) {
    // The export reports a created zip at zipPath, with no message.
    m_Download.outcome = {ExportOutcome::Kind::Created, zipPath, L""};
    m_Download.running = true;
    // Showing the window while running is true starts its timer. Turning running false before
    // OnTimer makes this tick export.
    dialog.show();
    m_Download.running = false;
    dialog.OnTimer();
    EXPECT_EQ(m_Download.exports, 1);
    EXPECT_TRUE(m_Download.waitShownDuringExport);
  }
};

TEST_F(ExportEndTest, OpenDownloadedFileStartsTheViewerWithTheZipAsItsOneArgumentAndCloses) {
  const std::wstring record = m_Folder + L"/viewer-arguments";
  // The script writes its argument count and then each argument on its own line to a temporary
  // file, then renames that file to record.
  const std::wstring viewer = MakeFile(L"viewer stand-in",
                                       "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0-arguments.tmp\"\n"
                                       "mv \"$0-arguments.tmp\" \"" + QString::fromStdWString(record).toUtf8() + "\"\n",
                                       true);
  const std::wstring zip = MakeFile(L"Doe-John (12 34).zip", "PK", false);
  // Only "Open Downloaded File" and the viewer path are written; "Close Application" is left
  // unset.
  WriteProfileInt(L"Settings", L"Open Downloaded File", 1);
  WriteProfileString(L"Settings", L"Default Viewer", viewer);

  CTessavoDlg dialog;
  RunExportTo(dialog, zip);
  EXPECT_FALSE(dialog.isVisible()) << "\"Close Application\" never written closes after the launch";
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // The viewer is started without the test waiting for it, so the test polls until its record
  // appears.
  ASSERT_TRUE(ProcessEventsUntil([&] { return QFileInfo::exists(QString::fromStdWString(record)); }));
  QFile arguments(QString::fromStdWString(record));
  ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
  // "1" followed by the path shows that the zip path, with its spaces and parentheses, arrives as
  // one single argument.
  EXPECT_EQ(QString::fromUtf8(arguments.readAll()), QStringLiteral("1\n") + QString::fromStdWString(zip) + "\n");
  EXPECT_TRUE(m_Messages.empty());
}

TEST_F(ExportEndTest, OpenDownloadedFileWithCloseApplicationOffStaysOpenWithoutAMessage) {
  WriteProfileInt(L"Settings", L"Open Downloaded File", 1);
  WriteProfileInt(L"Settings", L"Close Application", 0);
  WriteProfileString(L"Settings", L"Default Viewer", MakeFile(L"viewer stand-in", "#!/bin/sh\n", true));
  CTessavoDlg dialog;
  RunExportTo(dialog, MakeFile(L"a.zip", "PK", false));
  EXPECT_TRUE(dialog.isVisible());
  // The launch succeeded, so there is no success message either.
  EXPECT_TRUE(m_Messages.empty());
}

TEST_F(ExportEndTest, AMissingViewerShowsWhereTheZipIsAndTheWindowStays) {
  const std::wstring zip = MakeFile(L"Doe-John (12 34).zip", "PK", false);
  WriteProfileInt(L"Settings", L"Open Downloaded File", 1);
  WriteProfileString(L"Settings", L"Default Viewer", m_Folder + L"/no such viewer");
  CTessavoDlg dialog;
  RunExportTo(dialog, zip);
  EXPECT_TRUE(dialog.isVisible()) << "\"Close Application\" never written would have closed it";
  ASSERT_EQ(m_Messages.size(), 1u);
  // The viewer is missing, so the program falls back to the success message that names the zip.
  EXPECT_EQ(m_Messages[0].text, L"The file " + zip + L"\ncreated successfully");
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Information);
}

TEST_F(ExportEndTest, CloseApplicationClosesTheProgram) {
  WriteProfileInt(L"Settings", L"Close Application", 1);
  CTessavoDlg dialog;
  RunExportTo(dialog, MakeFile(L"a.zip", "PK", false));
  // Without "Open Downloaded File", "Close Application" closes the window with no viewer and no
  // message.
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(m_Messages.empty());
}

TEST_F(ExportEndTest, OtherwiseTheSuccessMessageNamesTheZip) {
  CTessavoDlg dialog;
  // The path need not exist, because the export's outcome alone names it.
  RunExportTo(dialog, L"/home/user/Downloads/Doe-John (1234).zip");
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(m_Messages.size(), 1u);
  EXPECT_EQ(m_Messages[0].text, L"The file /home/user/Downloads/Doe-John (1234).zip\ncreated successfully");
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Information);
}

TEST_F(ExportEndTest, AViewerThatCannotStartIsReportedWithTheZipAndTheWindowStays) {
  const std::wstring viewer = MakeFile(L"viewer without execute permission", "#!/bin/sh\n", false);
  const std::wstring zip = MakeFile(L"Doe-John (12 34).zip", "PK", false);
  WriteProfileInt(L"Settings", L"Open Downloaded File", 1);
  WriteProfileString(L"Settings", L"Default Viewer", viewer);
  CTessavoDlg dialog;
  RunExportTo(dialog, zip);
  EXPECT_TRUE(dialog.isVisible()) << "\"Close Application\" never written would have closed it";
  ASSERT_EQ(m_Messages.size(), 1u);
  // A viewer that cannot be started gives an error message that names both the application and the
  // zip.
  EXPECT_EQ(m_Messages[0].text, L"The application " + viewer + L" could not be started.\nThe zip file is " + zip);
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error);
}

TEST_F(MainDialogTest, AFailedExportShowsItsMessageAsAnError) {
  m_Download.outcome = {ExportOutcome::Kind::Failed, L"", L"The series folder could not be created"};
  m_Download.running = true;
  CTessavoDlg dialog;
  dialog.show();
  m_Download.running = false;
  dialog.OnTimer();
  ASSERT_EQ(m_Messages.size(), 1u);
  // The failed export's message is shown word for word, as an error.
  EXPECT_EQ(m_Messages[0].text, L"The series folder could not be created");
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(dialog.isVisible());
  bool waitLeft = false;
  // topLevelWidgets also lists hidden windows, so finding no CDlgWait at all means the wait window
  // is gone and not just hidden.
  for (QWidget* window : QApplication::topLevelWidgets()) waitLeft |= qobject_cast<CDlgWait*>(window) != nullptr;
  EXPECT_FALSE(waitLeft) << "the wait window goes with the export";
}

TEST_F(MainDialogTest, TheGuideButtonOpensTheUserGuideBesideTheProgram) {
  const std::wstring record = m_Folder + L"/opened";
  MakeFile(L"xdg-open",
           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" \"" +
               QString::fromStdWString(record).toUtf8() + "\"\n",
           true);
  const QByteArray path = qgetenv("PATH");
  // m_Folder is put first on PATH, so its xdg-open script is found before any other.
  qputenv("PATH", QString::fromStdWString(m_Folder).toUtf8() + ":" + path);
  CTessavoDlg dialog;
  dialog.show();
  dialog.Control<QPushButton>(kIdUserGuide)->click();
  // PATH is restored right after the click, so the opener must be looked up when the click starts
  // it.
  qputenv("PATH", path);
  ASSERT_TRUE(ProcessEventsUntil([&] { return QFileInfo::exists(QString::fromStdWString(record)); }));
  QFile opened(QString::fromStdWString(record));
  ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
  // The guide's path is the program's folder plus "/User Guide.pdf", passed as the only argument.
  EXPECT_EQ(QString::fromUtf8(opened.readAll()), QCoreApplication::applicationDirPath() + "/User Guide.pdf\n");
  EXPECT_TRUE(m_Messages.empty());
}

// When no program opens PDF files, xdg-open ends with status 3: a message says so and names
// the guide; without xdg-open at all the same message comes at once; another failure (2: the
// guide is missing) is named too. The window goes on meanwhile.
TEST_F(MainDialogTest, TheGuideThatCannotBeOpenedIsReportedWithItsPath) {
  const std::wstring guide = (QCoreApplication::applicationDirPath() + QStringLiteral("/User Guide.pdf")).toStdWString();
  struct Case {
    const char* what;
    const char* opener;  // null: no xdg-open on the path
    std::wstring message;
  };
  const Case cases[] = {
      {"no program opens PDF files", "#!/bin/sh\nsleep 0.2\nexit 3\n",
       L"The user guide could not be opened: no program opens PDF files.\nThe guide is " + guide},
      {"no xdg-open", nullptr, L"The user guide could not be opened: no program opens PDF files.\nThe guide is " + guide},
      {"the guide is missing", "#!/bin/sh\nexit 2\n", L"The user guide could not be opened.\nThe guide is " + guide},
  };
  const QByteArray path = qgetenv("PATH");
  for (const Case& c : cases) {
    m_Messages.clear();
    // Any script left by the previous case is removed, and then this case's script is written if
    // it has one.
    QFile::remove(QString::fromStdWString(m_Folder + L"/xdg-open"));
    if (c.opener) MakeFile(L"xdg-open", c.opener, true);
    CTessavoDlg dialog;
    dialog.show();
    // With no opener, PATH holds only m_Folder, which now has no xdg-open, so the lookup fails.
    qputenv("PATH", QString::fromStdWString(m_Folder).toUtf8() + (c.opener ? ":" + path : QByteArray()));
    dialog.Control<QPushButton>(kIdUserGuide)->click();
    qputenv("PATH", path);
    if (c.opener) {
      // The opener reports its status only when it ends, so right after the click no message can
      // be there yet.
      EXPECT_TRUE(m_Messages.empty()) << c.what << ": it has not ended yet";
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return !m_Messages.empty(); })) << c.what;
    EXPECT_EQ(m_Messages[0].text, c.message) << c.what;
    EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error) << c.what;
    EXPECT_TRUE(dialog.isVisible()) << c.what;
  }
}

class MainDialogDeathTest : public MainDialogTest {
protected:
  // Ends a download whose export gets SIGTERM and then takes 350 ms, three turns of the
  // termination watch, before it looks at the request. 0 when the window stayed while the
  // export ran, the export saw the request and the window closed afterwards; else 1, 2 or 3
  // for the first of them that failed.
  int TerminatedDuringTheExport() {
    // The termination handlers are installed inside the death-test child, so the SIGTERM raised
    // below reaches them there.
    InstallTerminationHandlers();
    CTessavoDlg dialog;
    bool closedDuringExport = false;
    bool stopSeen = false;
    g_DownloadHooks.exportDownloadedSeries = [&](const ExportCallbacks& callbacks) {
      callbacks.beforeWriting();
      // SIGTERM is raised after beforeWriting, so the request arrives while the export is writing.
      raise(SIGTERM);
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < 350) {
        // keepResponsive runs the window's events while the export waits. If a close happened
        // during the export, the window would already be hidden here.
        callbacks.keepResponsive();
        closedDuringExport = closedDuringExport || !dialog.isVisible();
        QThread::msleep(5);
      }
      // The request is checked only after the 350 ms, so it must still be pending then.
      stopSeen = callbacks.stopRequested();
      return ExportOutcome{ExportOutcome::Kind::Stopped, L"", L""};
    };
    m_Download.running = true;
    dialog.show();
    m_Download.running = false;
    dialog.OnTimer();
    // The checks are made in order: 1 if the window closed during the export, 2 if the export did
    // not see the request, 3 if the window stayed open afterwards, and 0 if all three held.
    return closedDuringExport ? 1 : !stopSeen ? 2 : dialog.isVisible() ? 3 : 0;
  }
};

// A request to end the program that comes while the export runs waits for the export, which
// stops at its next step and removes what it wrote: the window stays while the export runs and
// closes once it has returned. In a child of its own, since the request cannot be taken back.
TEST_F(MainDialogDeathTest, TheEndOfTheProgramRequestedDuringTheExportWaitsForTheExport) {
  // The threadsafe style runs the death test in a freshly started copy of the test program rather
  // than in a plain fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _exit skips destructors and exit handlers, so the child's status is exactly the helper's
  // result.
  EXPECT_EXIT(_exit(TerminatedDuringTheExport()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MainDialogTest, EnterDoesNothingAndEscapeCloses) {
  CTessavoDlg dialog;
  dialog.show();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Enter leaves the window open.
  QCoreApplication::sendEvent(&dialog, &enter);
  EXPECT_TRUE(dialog.isVisible());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &escape);
  // Escape closes the dialog as rejected.
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(MainDialogTest, ExitButtonEndsTheDialog) {
  CTessavoDlg dialog;
  dialog.show();
  dialog.Control<QPushButton>(kIdExit)->click();
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(MainDialogTest, DestroyingTheWindowDuringADownloadClosesTheConnectionAndWaitsForTheThread) {
  std::atomic<bool> running{true};
  std::atomic<bool> closed{false};
  g_DownloadHooks.isDownloadRunning = [&] { return running.load(); };
  // closeConnection only sets the flag. The thread below waits for it.
  g_DownloadHooks.closeConnection = [&] { closed = true; };
  std::thread download([&] {
    while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The thread goes on for 120 ms after the close, so a destructor that did not wait for running
    // to turn false would leave it still true.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    running = false;
  });
  {
    CTessavoDlg dialog;
    dialog.show();
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(running) << "the window went only after the download thread had ended";
  // By this point the thread has already ended; the join only reclaims it.
  download.join();
}

}  // namespace
