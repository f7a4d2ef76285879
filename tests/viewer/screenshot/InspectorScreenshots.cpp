// Shows the header dialog, two sequence dialogs and the structured report viewer on pydicom's
// fixtures on a real X server (Xvfb) and saves what the screen shows of each:
// inspector-screenshots <folder>.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/TestPaths.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSR.h"
#include "viewer/DlgSequence.h"

namespace {

std::unique_ptr<CDicomFile> Load(const std::string& name) {
  std::ifstream in(PydicomTestFile(name), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::make_unique<CDicomFile>(bytes.data(), bytes.size());
}

bool Contains(const QImage& image, const std::function<bool(const QColor&)>& wanted) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (wanted(image.pixelColor(x, y))) return true;
  return false;
}

// Shows the window for a moment, saves it, and checks that what `drawn` looks for is in it.
bool Save(QWidget& window, const QString& path, const std::function<bool(const QColor&)>& drawn) {
  window.show();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 700) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QPixmap shot = window.screen()->grabWindow(window.winId());
  if (shot.isNull() || shot.size() != window.size()) shot = window.grab();
  const QImage image = shot.toImage();
  if (!Contains(image, drawn) || !image.save(path)) {
    std::fprintf(stderr, "no usable screenshot for %s\n", qPrintable(path));
    return false;
  }
  std::printf("%dx%d saved to %s\n", image.width(), image.height(), qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  bool saved = true;

  auto plan = Load("rtplan.dcm");
  CDlgDicomHeader header(plan.get());
  // The group-length row is grey.
  saved &= Save(header, folder + "/header-dialog.png", [](const QColor& c) { return c == QColor(223, 223, 223); });

  CDlgSequence sequence(plan.get(), plan->GetSpecificCharacterSet(), &header);
  sequence.SetSequence(plan->FindTag(0x300A, 0x00B0));
  saved &= Save(sequence, folder + "/sequence-dialog.png", [](const QColor& c) { return c.lightness() < 60; });
  sequence.hide();
  header.hide();

  auto report = Load("test-SR.dcm");
  {
    // The report's third content item holds a text of four lines, shown on its row's one line.
    CDlgSequence lines(report.get(), report->GetSpecificCharacterSet(), nullptr);
    lines.SetSequence(report->FindTag(0x0040, 0xA730));
    lines.show();
    lines.m_ItemIndex = 2;
    lines.FillList();
    saved &= Save(lines, folder + "/sequence-dialog-lines.png", [](const QColor& c) { return c.lightness() < 60; });
  }
  SeriesRecord record;
  record.m_Images = {report.get()};
  CDlgSR viewer(&record, nullptr);
  // The blue of the section headings.
  saved &= Save(viewer, folder + "/structured-report.png",
                [](const QColor& c) { return c.blue() > 180 && c.red() < 80 && c.green() < 80; });
  return saved ? 0 : 1;
}
