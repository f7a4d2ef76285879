/*
 * Runs the main window: a thumbnail strip, an image view, a bar of buttons, and a status picture
 * that animates while a download runs. A timer polls the download hooks, swapping between the
 * connecting and connected bitmap pairs while the thread runs. Once the thread stops, the timer
 * restores the series label, updates the series list, shows the selected series and exports every
 * series into a zip. The export runs on this thread behind an application-modal wait window and
 * processes events through its callbacks. Its outcome decides whether a viewer starts, the program
 * closes or a message appears. A second timer watches for a termination request and closes every
 * other visible window before this one, except during the export, which sees the request through
 * its own stopRequested callback.
 */
#include "app/TessavoDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <thread>

#include "app/AboutDlg.h"
#include "app/AppImages.h"
#include "app/ButtonColor.h"
#include "app/DlgOptions.h"
#include "app/DlgWait.h"
#include "app/DownloadHooks.h"
#include "app/UiPrompts.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "download/TextLookup.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Termination.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSR.h"
#include "viewer/ViewImage.h"
#include "viewer/ViewThumbnail.h"

namespace {

const wchar_t* const kStatusNotice = L"Tessavo saves the series of a web link as one zip in your Downloads folder";

// Fills the status picture behind the bitmap, and also the margin the scaled bitmap leaves around
// it.
const QColor kPanelColor(0, 135, 185);

std::wstring FormatViewerFailure(const std::wstring& viewer, const std::wstring& zipPath) {
  return L"The application " + viewer + L" could not be started.\nThe zip file is " + zipPath;
}

// xdg-open's status when no program opens the document, and the one taken when xdg-open itself
// is missing.
constexpr int kNoOpener = 3;

// Only kNoOpener adds a reason; any other status gives just the sentence with the guide's path.
std::wstring UserGuideFailure(int openerStatus, const std::wstring& guide) {
  const std::wstring why = openerStatus == kNoOpener ? L": no program opens PDF files" : L"";
  return L"The user guide could not be opened" + why + L".\nThe guide is " + guide;
}

// Waits for a program started watched without holding the window up, and hands its exit
// status on once it has ended; given up with its owner, the program runs on.
class ProgramWatch : public QObject {
public:
  // The notifier wakes the handler below when watch becomes readable; the object then lives until
  // that handler deletes it or its owner goes.
  ProgramWatch(int watch, std::function<void(int)> ended, QObject* owner)
      : QObject(owner), m_Watch(watch), m_Notifier(watch, QSocketNotifier::Read, this) {
    connect(&m_Notifier, &QSocketNotifier::activated, this, [this, ended = std::move(ended)] {
      // Disabled first so the handler cannot run a second time while the watch is being finished.
      m_Notifier.setEnabled(false);
      int status = 0;
      const bool known = FinishWatch(m_Watch, status);
      // -1 marks the watch as finished, so the destructor does not abandon it as well.
      m_Watch = -1;
      // Deferred, because the object is still inside its own signal handler.
      deleteLater();
      // When FinishWatch gives no status, ended is not called at all.
      if (known) ended(status);
    });
  }
  ~ProgramWatch() override {
    // A watch still open here (its owner went first) is abandoned, and the program is not waited
    // for.
    if (m_Watch >= 0) AbandonWatch(m_Watch);
  }

private:
  int m_Watch;
  QSocketNotifier m_Notifier;
};

// The buttons' tooltips appear after 600 ms.
class ToolTipDelayStyle : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return 600;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// The five bar buttons; each is made non-auto-default and gets a tooltip and the delay style.
constexpr int kBarButtons[] = {kIdViewHeader, kIdOptions, kIdUserGuide, kIdAbout, kIdExit};

// The object whose header the series shows: its first image when every image is the same SOP
// instance (a single object, or the frames of one multi-frame object received one by one),
// else the image of the current frame; null when there is none.
CDicomFile* HeaderObjectOf(const SeriesRecord& record) {
  // No images, or a null first image, gives null even when later images exist.
  if (record.m_Images.empty() || !record.m_Images.front()) return nullptr;
  CDicomFile* first = record.m_Images.front();
  const std::wstring instance = first->GetSOPInstanceUID();
  // Null images are skipped; the first image with another SOP instance UID switches to the current
  // frame.
  for (const CDicomFile* image : record.m_Images)
    if (image && image->GetSOPInstanceUID() != instance) return record.GetCurrentImage();
  return first;
}

bool IsStructuredReport(const CDicomFile& object) {
  // A fixed list of SOP Class UIDs counted as reports; an object with Modality "SR" counts as
  // well, whatever its class.
  static const wchar_t* const kReportClasses[] = {
      L"1.2.840.10008.5.1.4.1.1.88.11", L"1.2.840.10008.5.1.4.1.1.88.22", L"1.2.840.10008.5.1.4.1.1.88.33",
      L"1.2.840.10008.5.1.4.1.1.88.50", L"1.2.840.10008.5.1.4.1.1.88.59", L"1.2.840.10008.5.1.4.1.1.88.65",
      L"1.2.840.10008.5.1.4.1.1.88.67"};
  const std::wstring sopClass = object.GetSOPClassUID();
  for (const wchar_t* reportClass : kReportClasses)
    if (sopClass == reportClass) return true;
  return object.GetModality() == L"SR";
}

}  // namespace

CTessavoDlg::CTessavoDlg(QWidget* parent) : TemplateDialog(MainDialogTemplate(), parent) {
  // A top-level window with minimize and close buttons but no maximize button.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Polls the download; it is started only in OnInitDialog, when a download is under way.
  m_Timer.setInterval(kDownloadTimerMs);
  connect(&m_Timer, &QTimer::timeout, this, &CTessavoDlg::OnTimer);
  // Checks for a termination request every 100 ms from the first show on.
  m_TerminationWatch.setInterval(100);
  connect(&m_TerminationWatch, &QTimer::timeout, this, &CTessavoDlg::OnTerminationWatch);
  connect(Control<QPushButton>(kIdViewHeader), &QPushButton::clicked, this, &CTessavoDlg::OnViewHeader);
  connect(Control<QPushButton>(kIdOptions), &QPushButton::clicked, this, &CTessavoDlg::OnOptions);
  connect(Control<QPushButton>(kIdUserGuide), &QPushButton::clicked, this, &CTessavoDlg::OnUserGuide);
  connect(Control<QPushButton>(kIdAbout), &QPushButton::clicked, this, &CTessavoDlg::OnAbout);
  connect(Control<QPushButton>(kIdExit), &QPushButton::clicked, this, &CTessavoDlg::OnExit);
  // Focus does not make a bar button the default one, and keyPressEvent swallows Enter as well.
  for (int id : kBarButtons) Control<QPushButton>(id)->setAutoDefault(false);
  // OnDrawItem draws the picture only while a download runs; otherwise it returns false.
  Control<CButtonColor>(kIdStatusPicture)->m_OwnerDraw = [this](QPainter& painter, const QRect& client) {
    return OnDrawItem(kIdStatusPicture, painter, client);
  };
}

CTessavoDlg::~CTessavoDlg() {
  // The connection is closed once, and events go on being processed until the running flag drops.
  if (g_DownloadHooks.isDownloadRunning()) g_DownloadHooks.closeConnection();
  while (g_DownloadHooks.isDownloadRunning()) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool CTessavoDlg::OnInitDialog() {
  m_Icon = LoadIconResource(kIconApp);
  setWindowIcon(m_Icon);

  // The views are made on first show, not in the constructor; LayoutControls then puts them where
  // the template's frame controls are.
  m_pViewThumbnail = new CViewThumbnail(this);
  m_pViewThumbnail->setObjectName(QString::number(kIdThumbnailView));
  m_pViewThumbnail->RecalcLayout();
  // Choosing a thumbnail reloads the image view with the selected series.
  connect(m_pViewThumbnail, &CViewThumbnail::ShowSelectedSeries, this, &CTessavoDlg::ShowSelectedSeries);
  m_pViewImage = new CViewImage(this);
  m_pViewImage->setObjectName(QString::number(kIdImageView));
  LayoutControls();

  Control<CButtonColor>(kIdStatusLine)->setText(QString::fromWCharArray(kStatusNotice));
  Control<CButtonColor>(kIdSeriesLabel)->setText(QStringLiteral("Downloaded Series"));
  const auto setImage = [this](int id, const QIcon& icon, QSize size) {
    auto* button = Control<QPushButton>(id);
    button->setIcon(icon);
    button->setIconSize(size);
  };
  setImage(kIdViewHeader, LoadIconResource(kIconViewHeader), QSize(32, 32));
  setImage(kIdOptions, LoadIconResource(kIconOptions), QSize(32, 32));
  setImage(kIdUserGuide, QIcon(LoadButtonBitmap(kBitmapGuide)), QSize(22, 26));
  setImage(kIdAbout, QIcon(LoadButtonBitmap(kBitmapAbout)), QSize(30, 30));
  setImage(kIdExit, QIcon(LoadButtonBitmap(kBitmapExit)), QSize(30, 30));

  // Picks the bitmap pair for the current connection state before the picture is first painted.
  UpdateConnectionBitmaps();

  auto* label = Control<CButtonColor>(kIdSeriesLabel);
  auto* picture = Control<CButtonColor>(kIdStatusPicture);
  // A small download may end before the window opens: what it brought is exported all the same.
  if (m_DownloadStarted || g_DownloadHooks.isDownloadRunning()) {
    // Header viewing stays off during the download; EndDownloadLook turns it back on when a series
    // is selected.
    Control(kIdViewHeader)->setEnabled(false);
    label->hide();
    picture->show();
    picture->update();
    // OnTimer exports once it sees that the thread has stopped, even when that already happened
    // before the window opened.
    m_Timer.start();
  } else {
    label->show();
    picture->hide();
    // With no download, the button follows whether a series is already selected.
    Control(kIdViewHeader)->setEnabled(g_DownloadHooks.hasSelectedSeries());
  }

  // One style for all bar buttons, held by the dialog because setStyle does not take ownership of
  // it.
  m_ToolTipStyle = std::make_unique<ToolTipDelayStyle>();
  for (int id : kBarButtons) {
    QWidget* button = Control(id);
    button->setToolTip(ToolTipText(id));
    button->setStyle(m_ToolTipStyle.get());
  }

  m_TerminationWatch.start();
  FocusImageView();
  return false;
}

void CTessavoDlg::OnTerminationWatch() {
  // During the export the request is left to its stopRequested callback; a stopped export ends in
  // OnCancel through FinishExport.
  if (m_Exporting || !TerminationRequested()) return;
  // Stopped first so the windows are closed only once.
  m_TerminationWatch.stop();
  // Message boxes and dialogs in front go first, so that their loops end too.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible()) window->close();
  OnCancel();
}

// Empty text for any id that is not a bar button.
QString CTessavoDlg::ToolTipText(int id) {
  switch (id) {
    case kIdUserGuide: return QStringLiteral("Open the user guide");
    case kIdAbout: return QStringLiteral("Display program information, version number and copyright");
    case kIdExit: return QStringLiteral("Quit the application");
    case kIdViewHeader: return QStringLiteral("View the header of the file");
    case kIdOptions: return QStringLiteral("Open a zip file");
    default: return QString();
  }
}

void CTessavoDlg::UpdateConnectionBitmaps() {
  // Records the state that is shown, so OnTimer reloads the bitmaps only when isConnected changes.
  m_ShownConnected = g_DownloadHooks.isConnected();
  // Two frames per state, alternated by OnDrawItem on each paint.
  m_StatusBitmapIds[0] = m_ShownConnected ? kBitmapConnected1 : kBitmapConnecting1;
  m_StatusBitmapIds[1] = m_ShownConnected ? kBitmapConnected2 : kBitmapConnecting2;
  for (int i = 0; i < 2; ++i) m_StatusBitmaps[i] = MakeDibFromBitmapResource(m_StatusBitmapIds[i]);
}

void CTessavoDlg::OnTimer() {
  if (g_DownloadHooks.isDownloadRunning()) {
    // Only a change of the connection state reloads the pair; otherwise the repaint below just
    // flips the frame.
    if (g_DownloadHooks.isConnected() != m_ShownConnected) UpdateConnectionBitmaps();
  } else {
    // Stopped before the steps below, which process events, so the timer cannot fire again during
    // them.
    m_Timer.stop();
    // The header button follows the selection as it stands before the list's last update.
    EndDownloadLook(g_DownloadHooks.hasSelectedSeries());
    // The series list's last update completes and sorts the records; the view then shows
    // the selected series as it came to be, every frame with its slot.
    UpdateSeriesList();
    ShowSelectedSeries();
    // Runs at once after the download, with the timer already stopped.
    ExportDownloadedSeries();
  }
  // Each tick repaints the status picture, and each paint flips m_Phase, which is what animates
  // it.
  Control(kIdStatusPicture)->update();
}

void CTessavoDlg::EndDownloadLook(bool seriesSelected) {
  Control(kIdSeriesLabel)->show();
  Control(kIdStatusPicture)->hide();
  // Processed here so the label swap is drawn before the work that follows takes the thread.
  QCoreApplication::processEvents();
  Control(kIdViewHeader)->setEnabled(seriesSelected);
}

bool CTessavoDlg::OnDrawItem(int id, QPainter& painter, const QRect& client) {
  // Returning false leaves the default drawing; after the download the picture is hidden anyway.
  if (id != kIdStatusPicture || !g_DownloadHooks.isDownloadRunning()) return false;
  const MCBitmap* chosen = m_StatusBitmaps[m_Phase].get();
  // Each paint toggles between the two frames: 0, 1, 0, and so on.
  m_Phase = m_Phase == 0 ? 1 : 0;

  // Drawn into a buffer first, then copied onto the widget in one step.
  QImage buffer(client.size(), QImage::Format_RGB32);
  buffer.fill(kPanelColor);
  if (chosen && chosen->GetDibSize() != 0) {
    const std::span<const uint8_t> dib = chosen->GetDib();
    const double w = static_cast<double>(GetDibWidth(dib));
    // A negative DIB height marks a top-down image; its magnitude is the number of rows.
    const double h = static_cast<double>(GetDibHeight(dib) < 0 ? -GetDibHeight(dib) : GetDibHeight(dib));
    if (w > 0 && h > 0) {
      // Keeps the aspect ratio inside the client less one pixel on each side. A 32x16 bitmap in a
      // 66x34 client gives scale min(64/32, 32/16) = 2, so 64x32 at left 1, top 1.
      const double scale = std::min((client.width() - 2) / w, (client.height() - 2) / h);
      const int width = static_cast<int>(w * scale);
      const int height = static_cast<int>(h * scale);
      const int left = width < client.width() ? (client.width() - width) / 2 : 0;
      const int top = height < client.height() ? (client.height() - height) / 2 : 0;
      // A client of two pixels or less in either direction gives no positive size, so only the
      // panel colour is drawn.
      if (width > 0 && height > 0) {
        QPainter memory(&buffer);
        memory.drawImage(QRect(left, top, width, height), ImageFromDib(*chosen));
      }
    }
  }
  painter.drawImage(client.topLeft(), buffer);
  return true;
}

// Stretches the template's controls with the window, keeping a 9-pixel margin on the right and
// bottom. The button frame and the status line reach the right edge, and the status line sits at
// the bottom. The status picture and series label end at the thumbnail frame's right edge.
void CTessavoDlg::LayoutControls() {
  const int clientWidth = width();
  const int clientHeight = height();
  const auto setRight = [](QWidget* widget, int right) {
    widget->setGeometry(widget->x(), widget->y(), right - widget->x(), widget->height());
  };
  setRight(Control(kIdButtonFrame), clientWidth - 9);
  QWidget* statusLine = Control(kIdStatusLine);
  statusLine->setGeometry(statusLine->x(), clientHeight - 9 - statusLine->height(), clientWidth - 9 - statusLine->x(),
                          statusLine->height());
  QWidget* thumbnailFrame = Control(kIdThumbnailFrame);
  const int stripRight = thumbnailFrame->x() + thumbnailFrame->width();
  setRight(Control(kIdStatusPicture), stripRight);
  setRight(Control(kIdSeriesLabel), stripRight);
  // The views take over the frames' geometry; the frames are hidden and only mark the place.
  if (m_pViewThumbnail) {
    m_pViewThumbnail->setGeometry(thumbnailFrame->geometry());
    m_pViewThumbnail->show();
    thumbnailFrame->hide();
  }
  if (m_pViewImage) {
    QWidget* imageFrame = Control(kIdImageFrame);
    m_pViewImage->setGeometry(imageFrame->geometry());
    m_pViewImage->show();
    imageFrame->hide();
  }
}

void CTessavoDlg::resizeEvent(QResizeEvent* event) {
  TemplateDialog::resizeEvent(event);
  // Resizes before the first show are left to OnInitDialog, which lays the controls out itself.
  if (IsInitialized()) LayoutControls();
}

void CTessavoDlg::keyPressEvent(QKeyEvent* event) {
  // Enter does not close the main window; Escape does (through reject).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Accepted so the dialog's own handling never sees Enter.
    event->accept();
    return;
  }
  TemplateDialog::keyPressEvent(event);
}

void CTessavoDlg::FocusImageView() {
  if (m_pViewImage) m_pViewImage->setFocus();
}

void CTessavoDlg::ShowSelectedSeries() {
  if (m_pViewImage) {
    // The load runs on this thread, so the wait cursor covers all of it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pViewImage->LoadSeriesIntoView();
    QApplication::restoreOverrideCursor();
  }
  FocusImageView();
}

void CTessavoDlg::OnViewHeader() {
  FocusImageView();
  SeriesRecord* record = g_DownloadHooks.selectedSeries();
  CDicomFile* object = record ? HeaderObjectOf(*record) : nullptr;
  // No selected series, or one without a header object, does nothing.
  if (!object) return;
  if (IsStructuredReport(*object)) {
    CDlgSR report(record, nullptr);
    // The viewer shows only Modality "SR"; any other report object gets its header.
    if (report.exec() != -1) return;
  }
  // Reached for any object that is not a report, and for a report the SR viewer would not show.
  CDlgDicomHeader header(object);
  header.exec();
}

void CTessavoDlg::OnOptions() {
  FocusImageView();
  CDlgOptions options(this);
  options.exec();
}

void CTessavoDlg::OnUserGuide() {
  FocusImageView();
  // Beside the program file. The opener's answer comes when it ends (at once when no program
  // takes the document; while it waits for its viewer, the window goes on).
  const std::wstring guide =
      (QCoreApplication::applicationDirPath() + QStringLiteral("/User Guide.pdf")).toStdWString();
  const auto failed = [this, guide](int status) {
    ShowMessage(this, UserGuideFailure(status, guide), MessageIcon::Error);
  };
  // A negative watch means the opener did not start at all, which is reported like kNoOpener.
  const int watch = OpenDocument(guide);
  if (watch < 0) return failed(kNoOpener);
  // Owned by the window; only a non-zero exit status is reported, and if the window goes first the
  // watch is abandoned.
  new ProgramWatch(watch, [failed](int status) { if (status != 0) failed(status); }, this);
}

void CTessavoDlg::OnAbout() {
  FocusImageView();
  CAboutDlg about(this);
  about.exec();
}

void CTessavoDlg::OnExit() {
  FocusImageView();
  OnCancel();
}

// Exit, the termination watch, a stopped export and closeApplication all end the main window here.
void CTessavoDlg::OnCancel() { TemplateDialog::reject(); }

void CTessavoDlg::ExportDownloadedSeries() {
  // The wait window and cursor are made lazily by the first beforeWriting call; an export that
  // writes nothing shows neither.
  std::unique_ptr<CDlgWait> wait;
  bool waitCursor = false;
  ExportCallbacks callbacks;
  callbacks.beforeWriting = [&] {
    // Later calls find the window already made and change nothing.
    if (wait) return;
    wait = std::make_unique<CDlgWait>(this);
    wait->m_CaptionBandOn = true;
    wait->m_Message = TranslateText(L"Please wait...");
    // Modeless, yet it takes the input while the export runs, so no button of the main
    // window starts anything meanwhile.
    wait->setWindowModality(Qt::ApplicationModal);
    wait->show();
    // Without a caption band, the caption goes to the title bar instead.
    if (wait->m_CaptionBand) {
      wait->m_CaptionBand->setText(QStringLiteral("Creating ZIP File"));
      wait->m_CaptionBand->update();
    } else {
      wait->setWindowTitle(QStringLiteral("Creating ZIP File"));
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor = true;
    // Lets the wait window paint before the export takes the thread.
    QCoreApplication::processEvents();
  };
  // Called by the export between its steps, so the windows keep repainting.
  callbacks.keepResponsive = [] { QCoreApplication::processEvents(); };
  // Lets a termination request stop the export while the watch timer holds back.
  callbacks.stopRequested = TerminationRequested;

  // Holds the termination watch back for as long as the export runs.
  m_Exporting = true;
  const ExportOutcome outcome = g_DownloadHooks.exportDownloadedSeries(callbacks);
  m_Exporting = false;
  // Restored only when beforeWriting set it, so the override cursor stack stays balanced.
  if (waitCursor) QApplication::restoreOverrideCursor();
  // The wait window is gone before any message from FinishExport appears.
  wait.reset();
  FinishExport(outcome);
}

void CTessavoDlg::FinishExport(const ExportOutcome& outcome) {
  switch (outcome.kind) {
    // No series was exported, so nothing is shown.
    case ExportOutcome::Kind::NothingToDo: return;
    case ExportOutcome::Kind::Stopped: OnCancel(); return;
    case ExportOutcome::Kind::Failed: ShowMessage(this, outcome.message, MessageIcon::Error); return;
    case ExportOutcome::Kind::Created: break;
  }
  // The follow-up gives a viewer to start, whether to close, and a message; empty fields mean none
  // of these.
  const ExportFollowUp followUp = DecideExportFollowUp(outcome.zipPath);
  // The viewer gets the zip path as its one argument, with no shell between. When it does not
  // start, the user must still learn where the zip is.
  if (!followUp.viewer.empty() && !StartProgram(followUp.viewer, outcome.zipPath)) {
    ShowMessage(this, FormatViewerFailure(followUp.viewer, outcome.zipPath), MessageIcon::Error);
    return;
  }
  // Closing happens only after the viewer has started, or when no viewer is set.
  if (followUp.closeApplication) {
    OnCancel();
    return;
  }
  // Shown only when the program stays open and no viewer failed.
  if (!followUp.message.empty()) ShowMessage(this, followUp.message, MessageIcon::Information);
}
