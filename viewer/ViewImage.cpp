/*
 * Shows the selected series one frame at a time, in a single cell below a caption band.
 * LoadSeriesIntoView and RefreshFrameSlots prepare the series' frame slots and sort its images;
 * UpdateLayout then fits the frame into the cell. Each paint copies what it needs from the series
 * into snapshots under the tree lock, which the download thread shares. It then decodes, renders
 * and draws without that lock, storing each new bitmap back in the series only if the frame still
 * belongs to the same image. Keys and the wheel move the series' current frame, and the view
 * always starts at that frame.
 */
#include "viewer/ViewImage.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <memory>
#include <mutex>

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/FrameBudget.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "platform/Settings.h"
#include "viewer/ImageRendering.h"
#include "viewer/LineFit.h"
#include "viewer/ObjectKind.h"
#include "viewer/ViewerImages.h"

namespace {

using TreeLock = std::lock_guard<std::recursive_mutex>;

// The layout starts below this band; the band itself is painted from y 2, 19 pixels high.
constexpr int kCaptionBandHeight = 24;
// The cell is inset by this on each side of the layout rectangle.
constexpr int kCellMargin = 4;
// The size assumed while no bitmap of the frame exists, and for a cell whose size is zero.
constexpr int kDefaultImageSize = 512;

const QColor kTextColour(255, 255, 255);
const QColor kBandColour(64, 128, 255);
// Outlines the cell showing the series' current frame; other cells are outlined in the band
// colour.
const QColor kCurrentCellColour(204, 64, 204);

// The series' first image that is there.
CDicomFile* FirstImage(const SeriesRecord& record) {
  // Empty entries are images not there yet and are skipped.
  for (CDicomFile* image : record.m_Images)
    if (image) return image;
  return nullptr;
}

// Brings the slots up to one per frame; true when slots were added (the record is then no
// longer prepared).
bool AddMissingFrameSlots(SeriesRecord& record) {
  // Comparing the count before and after tells whether EnsureFrameSlots added any slots.
  const uint64_t before = record.m_FrameSlotCount;
  record.EnsureFrameSlots();
  if (record.m_FrameSlotCount == before) return false;
  // Clearing this makes LoadSeriesIntoView and RefreshFrameSlots sort the images again.
  record.m_Prepared = false;
  return true;
}

// One axis of a fit: the frame size, the zoom and the area's edges in; the destination and
// the source edges out.
void FitAxis(int size, double zoom, int areaFirst, int areaEnd, int& destFirst, int& destEnd, int& sourceFirst,
             int& sourceLast) {
  const int area = areaEnd - areaFirst;
  const int scaled = static_cast<int>(size * zoom + 0.5);
  // The whole frame fits and is centred. For example, size 512, zoom 1 and area 0 to 700 give
  // destination 94 to 606 and source 0 to 511.
  if (scaled < area) {
    destFirst = areaFirst + (area - scaled) / 2;
    destEnd = destFirst + scaled;
    sourceFirst = 0;
    sourceLast = size - 1;
    return;
  }
  // Too large: the destination fills the area and only a centred part of the frame is shown.
  destFirst = areaFirst;
  destEnd = areaEnd;
  // For example, size 512, zoom 1.5 and area 700: 700 / 1.5 + 0.5 gives 467 source pixels, first
  // (512 - 467) >> 1 = 22, last 488. A zoom that is not positive shows the whole size.
  const int visible = zoom > 0 ? static_cast<int>(area / zoom + 0.5) : size;
  sourceFirst = visible < size ? (size - visible) >> 1 : 0;
  sourceLast = sourceFirst + visible - 1;
}

}  // namespace

std::shared_ptr<BgrxImage> RenderFrameForView(CDicomFile* image, const MCImage* frame) {
  if (!image) return nullptr;
  // Inverted for MONOCHROME1, and through VOI LUT item 0 whenever the file has one.
  return RenderImageToD2DBitmap(image, frame, image->IsMonochrome1(), image->HasVOILUT());
}

QString CaptionBandText(const std::wstring& caption, const QFont& font, int viewWidth) {
  const QFontMetricsF metrics(font);
  // Matches the band text rectangle drawn at x 6, width - 8; CutLineToFit ends a cut caption in
  // "...".
  const qreal room = viewWidth - 8;
  return CutLineToFit(QString::fromStdWString(caption),
                      [&](const QString& line) { return metrics.horizontalAdvance(line) <= room; });
}

double CellFitZoom(const ImageCell& cell) {
  double w = cell.m_ImageWidth, h = cell.m_ImageHeight;
  // A zero side makes both sides the default, so neither division is by zero.
  if (w == 0 || h == 0) w = h = kDefaultImageSize;
  // Four pixels of room, truncated to thousandths. For example, area width 704 and frame width 512
  // give 700000 / 512 = 1367.19, so 1.367. The smaller axis zoom keeps the aspect.
  const double zoomX = static_cast<int>((cell.m_ImageArea.Width() - 4) * 1000 / w) / 1000.0;
  const double zoomY = static_cast<int>((cell.m_ImageArea.Height() - 4) * 1000 / h) / 1000.0;
  return std::min(zoomX, zoomY);
}

void ImageCell::FitImage(double zoomX, double zoomY) {
  // With no size known, the whole image area is used for both the source and the destination.
  if (m_ImageWidth == 0 || m_ImageHeight == 0) {
    m_SourceRect = m_ImageArea;
    m_DestRect = m_ImageArea;
    return;
  }
  FitAxis(m_ImageWidth, zoomX, m_ImageArea.left, m_ImageArea.right, m_DestRect.left, m_DestRect.right,
          m_SourceRect.left, m_SourceRect.right);
  FitAxis(m_ImageHeight, zoomY, m_ImageArea.top, m_ImageArea.bottom, m_DestRect.top, m_DestRect.bottom,
          m_SourceRect.top, m_SourceRect.bottom);
}

CViewImage::CViewImage(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_CaptionFont = QFont(QStringLiteral("Liberation Sans"));
  m_CaptionFont.setPixelSize(11);
  m_CaptionFont.setWeight(QFont::DemiBold);
  m_MessageFont = QFont(QStringLiteral("Liberation Sans"));
  m_MessageFont.setPixelSize(12);
  // Exactly one cell; UpdateLayout and DrawCell rely on index 0 existing.
  m_Layout.m_Cells.resize(1);
  // Read once here; ChangeFontIncrement writes each change back.
  m_FontIncrement = GetProfileInt(L"Settings", L"Font Increment", 0);
}

CViewImage::~CViewImage() = default;

void CViewImage::LoadSeriesIntoView() {
  // Cleared and repainted first, so the view goes blank when no series is selected.
  m_Series = nullptr;
  update();
  SeriesRecord* record = GetSelectedSeries();
  if (!record) return;
  m_Series = record;
  m_Relayout = true;
  const bool downloading = IsDownloadRunning();
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    if (downloading) {
      // While objects still arrive a newly shown series gets one slot, for its current frame.
      if (record->m_FrameSlotCount == 0) {
        // No images yet: the function returns with no slot and no layout, and m_Relayout is left
        // set.
        if (record->m_Images.empty()) return;
        const uint64_t total = record->TotalFrames();
        // With a total of zero the current frame is left as it is.
        if (total != 0 && record->m_CurrentFrame >= total) record->SetCurrentFrame(0);
        if (record->m_FrameSlotCount == 0) record->m_FrameSlotCount = 1;
      }
    } else {
      // Once the download is over, all slots are added and the images are sorted unless the record
      // is still prepared.
      AddMissingFrameSlots(*record);
      if (!record->m_Prepared) record->SortImages();
    }
    m_Layout.m_FirstFrame = record->m_CurrentFrame;
  }
  UpdateLayout(false);
  EnsureCurrentFrameVisible();
  update();
}

void CViewImage::UpdateLayout(bool invalidate) {
  ImageCell& cell = m_Layout.m_Cells[0];
  cell.m_ImageWidth = kDefaultImageSize;
  cell.m_ImageHeight = kDefaultImageSize;
  if (m_Series) {
    TreeLock tree(g_DicomDir.m_hMutex);
    // A frame not yet rendered has no bitmap; the current frame is then tried, else 512 is kept.
    // DrawCell redoes the layout after the first render.
    std::shared_ptr<BgrxImage> pixels = m_Series->GetFrameBitmap(m_Layout.m_FirstFrame);
    if (!pixels) pixels = m_Series->GetFrameBitmap(m_Series->m_CurrentFrame);
    if (pixels) {
      cell.m_ImageWidth = pixels->width;
      cell.m_ImageHeight = pixels->height;
    }
  }
  m_Layout.m_LayoutRect = PixelRect{0, kCaptionBandHeight, width(), height()};
  const PixelRect& layout = m_Layout.m_LayoutRect;
  // When there is no room beyond the margin, the cell keeps its previous rectangles.
  if (layout.Width() - kCellMargin > 0 && layout.Height() - kCellMargin > 0) {
    cell.m_CellRect = PixelRect{layout.left + kCellMargin, layout.top + kCellMargin, layout.right - kCellMargin,
                                layout.bottom - kCellMargin};
    cell.m_ImageArea = cell.m_CellRect;
  }
  // One zoom for both axes, the smaller fit, so the frame keeps its aspect.
  const double zoom = GetCellZoom(0);
  cell.m_ZoomX = zoom;
  cell.m_ZoomY = zoom;
  cell.FitImage(zoom, zoom);
  if (invalidate) update();
}

double CViewImage::GetCellZoom(size_t cell) const {
  // Out of range indexes give zoom 1.
  return cell < m_Layout.m_Cells.size() ? CellFitZoom(m_Layout.m_Cells[cell]) : 1.0;
}

void CViewImage::EnsureCurrentFrameVisible() {
  if (!m_Series) return;
  TreeLock tree(g_DicomDir.m_hMutex);
  // With a single cell, the first shown frame is simply the current one.
  m_Layout.m_FirstFrame = m_Series->m_CurrentFrame;
}

void CViewImage::RefreshFrameSlots() {
  SeriesRecord* record = GetSelectedSeries();
  if (!record) return;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    // Unlike LoadSeriesIntoView, this adds the missing slots even while a download runs.
    AddMissingFrameSlots(*record);
    // Still prepared means no slot was added: nothing to sort, lay out or repaint.
    if (record->m_Prepared) return;
    record->SortImages();
  }
  update();
  UpdateLayout(true);
  EnsureCurrentFrameVisible();
}

uint64_t CViewImage::ShownFrameCount() const {
  if (!m_Series) return 0;
  TreeLock tree(g_DicomDir.m_hMutex);
  return m_Series->TotalFrames();
}

void CViewImage::GoToFrame(uint64_t frame) {
  SetSelectedSeriesFrame(frame);
  EnsureCurrentFrameVisible();
  update();
}

void CViewImage::OnFirstFrame() {
  if (m_Series) GoToFrame(0);
}

void CViewImage::OnLastFrame() {
  if (!m_Series) return;
  const uint64_t total = ShownFrameCount();
  // An empty series goes to frame 0 rather than wrapping below it.
  GoToFrame(total == 0 ? 0 : total - 1);
}

void CViewImage::OnPreviousFrame() {
  if (!m_Series) return;
  uint64_t current = 0;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    // Read under the lock, which is released before GoToFrame.
    current = m_Series->m_CurrentFrame;
  }
  GoToFrame(current == 0 ? 0 : current - 1);
}

void CViewImage::OnNextFrame() {
  if (!m_Series) return;
  const uint64_t total = ShownFrameCount();
  uint64_t current = 0;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    current = m_Series->m_CurrentFrame;
  }
  // Clamped to the last frame; for example, current 9 of 10 stays at 9.
  GoToFrame(total == 0 ? 0 : std::min(current + 1, total - 1));
}

void CViewImage::ChangeFontIncrement(int step) {
  if (!m_Series) return;
  m_FontIncrement += step;
  // Stored at once, so the next view reads the new value.
  WriteProfileInt(L"Settings", L"Font Increment", m_FontIncrement);
  update();
}

void CViewImage::keyPressEvent(QKeyEvent* event) {
  // The accelerators (arrow keys without modifiers) come first.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // A key with modifiers maps to 0, which matches no case and falls through to the second switch.
  switch (plain ? event->key() : 0) {
    case Qt::Key_Up: OnFirstFrame(); return;
    case Qt::Key_Left: OnPreviousFrame(); return;
    case Qt::Key_Right: OnNextFrame(); return;
    case Qt::Key_Down: OnLastFrame(); return;
    default: break;
  }
  switch (event->key()) {
    case Qt::Key_Home: OnFirstFrame(); return;
    case Qt::Key_End: OnLastFrame(); return;
    case Qt::Key_PageUp: OnPreviousFrame(); return;
    case Qt::Key_PageDown: OnNextFrame(); return;
    case Qt::Key_L: ChangeFontIncrement(1); return;
    case Qt::Key_S: ChangeFontIncrement(-1); return;
    // Keys not handled here go to the base class.
    default: QWidget::keyPressEvent(event);
  }
}

void CViewImage::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // Accepted even when the delta is zero, so the event never reaches the parent.
  event->accept();
  if (delta == 0) return;
  // Frames that arrived meanwhile get slots first, so the wheel can reach them.
  RefreshFrameSlots();
  if (!m_Series) return;
  {
    // One step per event, whatever its size; towards the user is the next frame.
    TreeLock tree(g_DicomDir.m_hMutex);
    uint64_t& current = m_Series->m_CurrentFrame;
    // Bounded by the slot count, not by the total frames, so a series with its single download
    // slot does not move. Writing current + 1 < count avoids wrapping when the count is zero.
    if (delta < 0 && current + 1 < m_Series->m_FrameSlotCount) ++current;
    else if (delta > 0 && current > 0) --current;
  }
  EnsureCurrentFrameVisible();
  update();
}

void CViewImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLayout(true);
}

void CViewImage::paintEvent(QPaintEvent*) {
  // The download thread files each object under the tree lock and must never wait for a
  // decode: what the paint reads of the series list is taken under the lock (the download
  // thread's last series-list update sorts those lists), the rest is done without it.
  // Filed objects stay where they are and only this thread decodes them.
  std::wstring caption;
  std::vector<CellSnapshot> cells;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    if (m_Series) caption = m_Series->m_Caption;
    // TakeCellSnapshot reads the series, so it runs under this lock.
    for (size_t cell = 0; cell < m_Layout.m_Cells.size(); ++cell) cells.push_back(TakeCellSnapshot(cell));
  }
  QPainter painter(this);
  // The widget paints every pixel itself (WA_OpaquePaintEvent), so the whole area is filled first.
  painter.fillRect(rect(), Qt::black);
  painter.fillRect(QRectF(2, 2, width() - 4, 19), kBandColour);
  if (m_Series) {
    painter.setPen(kTextColour);
    painter.setFont(m_CaptionFont);
    painter.drawText(QRectF(6, 4, width() - 8, 17), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     CaptionBandText(caption, m_CaptionFont, width()));
  }
  // Decoding and rendering happen here, without the tree lock.
  for (CellSnapshot& cell : cells) DrawCell(painter, cell);
}

CellSnapshot CViewImage::TakeCellSnapshot(size_t index) const {
  CellSnapshot snapshot;
  snapshot.m_Cell = m_Layout.m_Cells[index];
  ShownFrame& shown = snapshot.m_Shown;
  // Cell n shows the first frame plus n.
  shown.m_Frame = m_Layout.m_FirstFrame + index;
  if (!m_Series) return snapshot;
  snapshot.m_Current = shown.m_Frame == m_Series->m_CurrentFrame;
  shown.m_Image = m_Series->GetImageByFrame(shown.m_Frame, shown.m_FrameInImage);
  const CDicomFile* first = FirstImage(*m_Series);
  if (!first) return snapshot;
  // Frames are shown only when the first image has any and the index lies within the slots;
  // otherwise the object's caption is shown. With no image at all, the cell gets neither.
  snapshot.m_HasFrames = first->m_FrameCount != 0 && shown.m_Frame < m_Series->m_FrameSlotCount;
  // May be empty; EnsureFramePixels then renders the frame.
  if (snapshot.m_HasFrames) snapshot.m_Pixels = m_Series->GetFrameBitmap(shown.m_Frame);
  else snapshot.m_NoFrameCaption = NoFrameCaption(*first);
  return snapshot;
}

std::shared_ptr<BgrxImage> CViewImage::EnsureFramePixels(const CellSnapshot& snapshot) {
  if (snapshot.m_Pixels) return snapshot.m_Pixels;
  const ShownFrame& shown = snapshot.m_Shown;
  if (!shown.m_Image) return nullptr;
  // The render runs without the lock, from the frame DrawCell holds decoded.
  std::shared_ptr<BgrxImage> pixels = m_RenderFrame(shown.m_Image, shown.m_Decoded);
  TreeLock tree(g_DicomDir.m_hMutex);
  // A sort meanwhile may have given the frame index to another image.
  uint32_t frameInImage = 0;
  if (m_Series->GetImageByFrame(shown.m_Frame, frameInImage) == shown.m_Image &&
      frameInImage == shown.m_FrameInImage)
    m_Series->SetFrameBitmap(shown.m_Frame, pixels);
  // The pixels are drawn even when they were not stored.
  return pixels;
}

void CViewImage::DrawCell(QPainter& painter, CellSnapshot& snapshot) {
  const ImageCell& cell = snapshot.m_Cell;
  ShownFrame& shown = snapshot.m_Shown;
  // Decoded once for the frame, its overlay and its ruler, and held while they are drawn: the
  // frame budget may let the object's slot go meanwhile.
  if (shown.m_Image) shown.m_Hold = HoldFrame(*shown.m_Image, shown.m_FrameInImage);
  // Null when the cell has no image or the hold is empty.
  shown.m_Decoded = shown.m_Hold.get();
  QPen outline(snapshot.m_Current ? kCurrentCellColour : kBandColour, 2);
  outline.setJoinStyle(Qt::MiterJoin);
  painter.setPen(outline);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(ToRectF(cell.m_CellRect));
  painter.save();
  // Clipped one pixel inside the rectangle, so the 2-pixel outline's inner half is never drawn
  // over.
  painter.setClipRect(ToRectF(cell.m_CellRect).adjusted(1, 1, -1, -1));

  std::shared_ptr<BgrxImage> pixels;
  if (snapshot.m_HasFrames) {
    pixels = EnsureFramePixels(snapshot);
    if (pixels) {
      // The first render after LoadSeriesIntoView may reveal a size other than the default. This
      // draw still uses the copied cell; the update requested here repaints with the new fit.
      if (m_Relayout) {
        m_Relayout = false;
        UpdateLayout(true);
      }
      const PixelRect& source = cell.m_SourceRect;
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      // Source edges are inclusive, hence + 1: source 22 to 488 is 467 pixels.
      painter.drawImage(ToRectF(cell.m_DestRect), WrapBgrxImage(*pixels),
                        QRectF(source.left, source.top, source.Width() + 1, source.Height() + 1));
    }
  } else if (!snapshot.m_NoFrameCaption.empty()) {
    const QString caption = QString::fromStdWString(snapshot.m_NoFrameCaption);
    const QFontMetrics metrics(m_MessageFont);
    // At least 1 by 1, so the caption always has a rectangle to wrap in.
    const QRect limits(0, 0, std::max(cell.m_DestRect.Width() - 1, 1), std::max(cell.m_DestRect.Height() - 1, 1));
    const QRect laidOut = metrics.boundingRect(limits, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption);
    // The wrapped caption is centred on the destination by its laid-out size.
    const double centreX = cell.m_DestRect.left + cell.m_DestRect.Width() * 0.5;
    const double centreY = cell.m_DestRect.top + cell.m_DestRect.Height() * 0.5;
    const double halfWidth = static_cast<int>(laidOut.width() + 0.5) * 0.5;
    const double halfHeight = static_cast<int>(laidOut.height() + 0.5) * 0.5;
    painter.setPen(kTextColour);
    painter.setFont(m_MessageFont);
    painter.drawText(QRectF(centreX - halfWidth, centreY - halfHeight, 2 * halfWidth, 2 * halfHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption);
  }
  if (m_Series) {
    // The annotations are drawn first; what they return goes to the ruler.
    DrawScaleRuler(painter, cell, shown, DrawCellAnnotations(painter, cell, shown));
  }
  // Drops the cell's clip before the next cell is drawn.
  painter.restore();
  if (m_Series && snapshot.m_HasFrames) {
    // The bytes of the decoded frame and of its bitmap are reported together with the shown frame.
    const uint64_t bytes =
        (shown.m_Decoded ? shown.m_Decoded->GetBufferSize() : 0) + (pixels ? pixels->pixels.size() : 0);
    KeepShownFrame(*m_Series, shown.m_Frame, shown.m_Image, shown.m_FrameInImage, bytes);
  }
}
