#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "ViewerTestSupport.h"
#include "app/DownloadHooks.h"
#include "app/TessavoDlg.h"
#include "common/ElementBuilders.h"
#include "common/TestPaths.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSR.h"

namespace {

// What "View Header" opened: the dialog's class name and the object it shows, or nothing.
struct Opened {
  std::string dialog;
  const CDicomHeader* object = nullptr;
};

// The main window's "View Header" on a selected series of the test's own. (Here rather than
// beside the main window's other tests: the dialogs it opens draw long grid lines, which Qt's
// raster engine fills on threads of its own, and the thread-sanitizer build of those tests
// would take that for our races.)
class ViewHeaderTest : public InspectorTest {
protected:
  void SetUp() override {
    InspectorTest::SetUp();
    g_DownloadHooks = DownloadHooks{};
    g_DownloadHooks.hasSelectedSeries = [this] { return m_Selected != nullptr; };
    g_DownloadHooks.selectedSeries = [this] { return m_Selected; };
  }
  void TearDown() override {
    g_DownloadHooks = DownloadHooks{};
    InspectorTest::TearDown();
  }
  // Presses "View Header" and closes whatever modal dialog it opens.
  Opened PressViewHeader() {
    Opened opened;
    CTessavoDlg main;
    main.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      opened.dialog = modal->metaObject()->className();
      if (auto* header = qobject_cast<CDlgDicomHeader*>(modal)) opened.object = header->m_pDataSet;
      if (auto* report = qobject_cast<CDlgSR*>(modal))
        opened.object = report->m_pSeries ? report->m_pSeries->GetCurrentImage() : nullptr;
      qobject_cast<QDialog*>(modal)->reject();
    });
    poll.start(10);
    main.Control<QPushButton>(kIdViewHeader)->click();
    return opened;
  }
  SeriesRecord* m_Selected = nullptr;
};

TEST_F(ViewHeaderTest, NothingOpensWithoutAnObject) {
  SeriesRecord empty;
  SeriesRecord firstMissing;
  auto image = LoadDicomFile(PydicomTestFile("CT_small.dcm"));
  firstMissing.m_Images = {nullptr, image.get()};
  for (SeriesRecord* record : {static_cast<SeriesRecord*>(nullptr), &empty, &firstMissing}) {
    m_Selected = record;
    EXPECT_EQ(PressViewHeader().dialog, "");
  }
}

TEST_F(ViewHeaderTest, FramesOfOneInstanceShowTheFirstObjectOtherwiseTheCurrentOne) {
  auto first = LoadDicomFile(PydicomTestFile("MR_small.dcm"));
  auto second = LoadDicomFile(PydicomTestFile("MR_small.dcm"));
  SeriesRecord record;
  record.m_Images = {first.get(), second.get()};
  record.SetCurrentFrame(1);
  ASSERT_EQ(record.GetCurrentImage(), second.get());
  m_Selected = &record;
  Opened opened = PressViewHeader();
  EXPECT_EQ(opened.dialog, "CDlgDicomHeader");
  EXPECT_EQ(opened.object, first.get()) << "the same SOP instance: the first object";

  second->AttachTag(MakeElement(0x0008, 0x0018, L"UI", "1.2.3.4"));
  opened = PressViewHeader();
  EXPECT_EQ(opened.object, second.get()) << "another instance: the current one";
}

TEST_F(ViewHeaderTest, ReportsOpenTheViewerAndReportObjectsItCannotShowTheirHeader) {
  struct Case { const char* what; const char* file; const char* modality; const char* dialog; };
  const Case cases[] = {
      {"a report", "test-SR.dcm", nullptr, "CDlgSR"},
      {"Modality SR of another class", "CT_small.dcm", "SR", "CDlgSR"},
      {"a report class with Modality OT", "test-SR.dcm", "OT", "CDlgDicomHeader"},
      {"an image", "CT_small.dcm", nullptr, "CDlgDicomHeader"},
  };
  for (const Case& c : cases) {
    auto object = LoadDicomFile(PydicomTestFile(c.file));
    if (c.modality) object->AttachTag(MakeElement(0x0008, 0x0060, L"CS", c.modality));
    SeriesRecord record;
    record.m_Images = {object.get()};
    m_Selected = &record;
    const Opened opened = PressViewHeader();
    EXPECT_EQ(opened.dialog, c.dialog) << c.what;
    EXPECT_EQ(opened.object, object.get()) << c.what;
  }
}

}  // namespace
