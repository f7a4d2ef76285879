#pragma once
// The main window: the button bar, the connection picture while the download runs, the
// thumbnail strip and the image view, and the status line. Its timer watches the download
// and, once it has ended, shows the selected series once more and exports the series.
#include <QIcon>
#include <QTimer>
#include <memory>

#include "app/TemplateDialog.h"
#include "imaging/Bitmap.h"

class CViewImage;
class CViewThumbnail;
class QPainter;
class QProxyStyle;
struct ExportResult;
using ExportOutcome = ExportResult;

constexpr int kIdButtonFrame = 1000;
constexpr int kIdThumbnailFrame = 1002;
constexpr int kIdImageFrame = 1003;
constexpr int kIdStatusLine = 1623;
constexpr int kIdUserGuide = 1628;
constexpr int kIdAbout = 1629;
constexpr int kIdExit = 1630;
constexpr int kIdViewHeader = 1638;
constexpr int kIdSeriesLabel = 1676;
constexpr int kIdStatusPicture = 1677;
constexpr int kIdOptions = 1683;
constexpr int kIdThumbnailView = 1;
constexpr int kIdImageView = 2;

constexpr int kDownloadTimerMs = 250;

class CTessavoDlg : public TemplateDialog {
  Q_OBJECT
public:
  explicit CTessavoDlg(QWidget* parent = nullptr);
  ~CTessavoDlg() override;

  QIcon m_Icon;
  std::unique_ptr<MCBitmap> m_StatusBitmaps[2];
  int m_StatusBitmapIds[2] = {0, 0};  // the resources the two pictures were made from
  int m_Phase = 0;                    // which picture is drawn next
  bool m_ShownConnected = false;      // the connection state the pictures were made for
  CViewThumbnail* m_pViewThumbnail = nullptr;
  CViewImage* m_pViewImage = nullptr;
  QTimer m_Timer;  // the download timer
  // Looks every 100 ms for a termination signal (platform/Termination.h) and then closes the
  // program; during the export the export itself stops and cleans up first.
  QTimer m_TerminationWatch;
  bool m_Exporting = false;
  // Set by the application object before the window opens: a download thread was started.
  bool m_DownloadStarted = false;

  // The tooltip text of a button of the bar; empty for any other id.
  static QString ToolTipText(int id);

  void ShowSelectedSeries();
  void ExportDownloadedSeries();
  void LayoutControls();
  void UpdateConnectionBitmaps();

  void OnTimer();
  void OnTerminationWatch();
  void OnViewHeader();
  void OnOptions();
  void OnUserGuide();
  void OnAbout();
  void OnExit();
  void OnCancel();
  // The owner drawing of the status picture; false lets the control draw itself.
  bool OnDrawItem(int id, QPainter& painter, const QRect& client);

  void reject() override { OnCancel(); }

protected:
  bool OnInitDialog() override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void FocusImageView();
  void EndDownloadLook(bool seriesSelected);
  void FinishExport(const ExportOutcome& outcome);
  std::unique_ptr<QProxyStyle> m_ToolTipStyle;
};
