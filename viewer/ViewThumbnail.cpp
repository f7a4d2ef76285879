/*
 * Paints the left column of series tiles and handles the clicks on it. All of it works on the
 * shared series list and selection, read and changed only under the tree lock. RecalcLayout sizes
 * the tiles and scroll ranges from the viewport width and the record count. Both timers call
 * OnTimer, which brings the list up to date and, on the heartbeat, lays out and selects again. A
 * paint goes DrawTiles, then EnsureThumbnail (which decodes without the lock), then DrawTile, then
 * DrawTileImage, which keeps one scaled copy per record.
 */
#include "viewer/ViewThumbnail.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/AppImages.h"
#include "dicom/DateTimeText.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "dicom/ShownText.h"
#include "download/DownloadThread.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "platform/Text.h"
#include "viewer/ImageRendering.h"
#include "viewer/LineFit.h"
#include "viewer/ObjectKind.h"
#include "viewer/ViewerImages.h"

namespace {

using TreeLock = std::lock_guard<std::recursive_mutex>;

constexpr int kTimerMs = 200;
// Used as the content height when there are no records, and as the content width of the horizontal
// range, so a viewport at least 100 pixels wide never scrolls sideways.
constexpr int kScrollSizeDefault = 100;

const QColor kOuterFrame[2] = {QColor(0, 0, 255), QColor(255, 0, 255)};  // other tiles, the selected one
// Like kOuterFrame, these are indexed by whether the tile is selected: 0 for other tiles, 1 for
// the selected one.
const QColor kInnerFrame[2] = {QColor(0, 255, 255), QColor(255, 128, 255)};
const QColor kBand[2] = {QColor(140, 192, 255), QColor(192, 192, 255)};
const QColor kDetailText(255, 160, 48);

// The tooltip of the load spot appears after a second.
class ToolTipDelayStyle : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // The wake-up delay is set to 1000 ms; every other hint keeps the underlying style's answer.
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return 1000;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

void DrawCentredLine(QPainter& painter, const PixelRect& rect, const QString& text) {
  // TextDontClip lets a line taller than its rectangle still draw whole. The text is centred
  // horizontally and starts at the rectangle's top.
  painter.drawText(ToQRect(rect), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
}

// The lines of received values, for ShortenedText to cut to the tile. Every paint reads the
// values again, so they are read only as far as any tile could show (kLongestShownValue).
QString PatientNameLine(const CDicomFile& object) {
  const std::wstring name = ShownPatientName(object, kLongestShownValue);
  return name.empty() ? QStringLiteral("Anonymous") : QString::fromStdWString(name);
}

QString DescriptionLine(const CDicomFile& object) {
  const std::wstring description = ShownAttribute(object, &CTagArray::GetSeriesDescription, kLongestShownValue);
  return description.empty() ? QStringLiteral("No series description") : QString::fromStdWString(description);
}

QString DateLine(const CDicomFile& object) {
  // The date is read through whichever getter SeriesOrStudyDate picks. ShownText passes a length
  // to the lambda, which formats that reading as year-month-day.
  const AttributeGetter date = SeriesOrStudyDate(object);
  return QString::fromStdWString(
      ShownText(kLongestShownValue, [&](size_t n) { return FormatDicomDateYMD((object.*date)(n)); }));
}

QString LoadSpotToolTip() { return QStringLiteral("Load to main window"); }

// Hides the load spot's tooltip; another widget's tooltip stays.
void HideLoadSpotToolTip() {
  if (QToolTip::isVisible() && QToolTip::text() == LoadSpotToolTip()) QToolTip::hideText();
}

int ScrollBarExtent(const QWidget& widget) {
  // The width of a vertical scroll bar in this view's style. The layout keeps this room free even
  // while the bar is hidden.
  return widget.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &widget);
}

// The picture within kLargestThumbnailSide on each side (at least 1), its aspect kept,
// averaged over the pixels each one covers; one that fits stays as it is. Null when memory
// runs out.
std::unique_ptr<BgrxImage> WithinThumbnailSize(std::unique_ptr<BgrxImage> picture) {
  if (!picture) return nullptr;
  const int longest = std::max(picture->width, picture->height);
  if (longest <= kLargestThumbnailSide) return picture;
  // Example: a 1024 x 512 picture gets scale 0.25 and becomes 256 x 128. A 2000 x 1 picture rounds
  // its height to 0, which is raised to 1.
  const double scale = static_cast<double>(kLargestThumbnailSide) / longest;
  const QSize size(std::max(1, qRound(picture->width * scale)), std::max(1, qRound(picture->height * scale)));
  // The picture is wrapped without a copy and scaled smoothly into a new QImage, which is then
  // copied into a fresh buffer. The original picture is freed on return.
  return BgrxImageFromQImage(WrapBgrxImage(*picture).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

std::wstring ThumbnailKindLine(const CTagArray& first, uint64_t totalFrames) {
  const std::wstring kind = ObjectKind(first);
  // A known kind wins over the frame count. With no kind and no frames the line is empty; with no
  // kind and 3 frames it reads "(3 Frames)".
  if (!kind.empty() || totalFrames == 0) return kind;
  return L"(" + std::to_wstring(totalFrames) + (totalFrames == 1 ? L" Frame)" : L" Frames)");
}

QString ShortenedText(const QString& text, const QFontMetrics& metrics, int width) {
  // A line fits when its advance is at most width - 4. For a 100-pixel line, text up to 96 pixels
  // wide stays whole.
  return CutLineToFit(text, [&](const QString& line) { return metrics.horizontalAdvance(line) <= width - 4; }, 2);
}

std::unique_ptr<BgrxImage> CreateThumbnailBitmap(CDicomFile* object) {
  if (!object) return nullptr;
  // This is noted before HoldFrame, so that after rendering it is known whether frame 0 was
  // decoded only here.
  const bool decodedBefore = IsFrameDecoded(*object, 0);
  const std::shared_ptr<MCImage> frame = HoldFrame(*object, 0);
  // When frame 0 cannot be held, the thumbnail is the no-image-data picture.
  if (!frame) return BgrxImageFromQImage(LoadNoImageDataBitmap());
  std::unique_ptr<BgrxImage> thumbnail = WithinThumbnailSize(
      RenderImageToBitmap(object, frame.get(), object->IsMonochrome1(), object->HasVOILUT(), 0));
  // The thumbnail is made once and kept; the frame stays only when the image view keeps it.
  if (!decodedBefore) ReleaseFrame(*object, 0);
  return thumbnail;
}

PixelRect FitRectKeepAspect(const PixelRect& area, int width, int height) {
  if (width <= 0 || height <= 0) return area;
  const int areaWidth = area.Width(), areaHeight = area.Height();
  // Example: an area 200 wide and 100 high and an image of 400 x 100 give scale min(0.5, 1.0) =
  // 0.5, so the fit is 200 x 50 with a top offset of 25.
  const double scale = std::min(static_cast<double>(areaWidth) / width, static_cast<double>(areaHeight) / height);
  const int fittedWidth = static_cast<int>(width * scale), fittedHeight = static_cast<int>(height * scale);
  PixelRect fitted;
  // The offsets are integer halves of the spare room, so an odd pixel left over falls after the
  // image.
  fitted.left = area.left + (areaWidth - fittedWidth) / 2;
  fitted.top = area.top + (areaHeight - fittedHeight) / 2;
  fitted.right = fitted.left + fittedWidth;
  fitted.bottom = fitted.top + fittedHeight;
  // In the example above, 400 >= 200 and 100 >= 100 with 400 > 200, so right is pulled in to left
  // + 199.
  if (width >= areaWidth && height >= areaHeight && (width > areaWidth || height > areaHeight)) --fitted.right;
  return fitted;
}

CViewThumbnail::CViewThumbnail(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  QPalette black = viewport()->palette();
  black.setColor(QPalette::Window, Qt::black);
  viewport()->setPalette(black);
  viewport()->setAutoFillBackground(true);
  // Mouse tracking lets mouseMoveEvent switch the cursor over load spots without a button held.
  viewport()->setMouseTracking(true);
  auto* style = new ToolTipDelayStyle;
  // The style is parented to the view so it is deleted with it. It is set only on the viewport,
  // where the tooltips appear.
  style->setParent(this);
  viewport()->setStyle(style);

  m_LoadSpotCursor = LoadCursorResource(kCursorLoad);
  m_CaptionFont = QFont(QStringLiteral("Liberation Sans"));
  m_CaptionFont.setPixelSize(9);
  m_CaptionFont.setWeight(QFont::DemiBold);
  m_TextFont = QFont(QStringLiteral("Liberation Sans"));
  m_TextFont.setPixelSize(11);

  // The ranges stay empty until the first RecalcLayout sizes them.
  verticalScrollBar()->setRange(0, 0);
  horizontalScrollBar()->setRange(0, 0);
  // Both timers run from construction. OnTimer stops the heartbeat once the download has ended;
  // the tooltip timer never stops.
  m_Heartbeat.setInterval(kTimerMs);
  connect(&m_Heartbeat, &QTimer::timeout, this, [this] { OnTimer(kHeartbeatTimer); });
  m_Heartbeat.start();
  m_ToolTipTimer.setInterval(kTimerMs);
  connect(&m_ToolTipTimer, &QTimer::timeout, this, [this] { OnTimer(kToolTipTimer); });
  m_ToolTipTimer.start();
}

void CViewThumbnail::RecalcLayout() {
  size_t records = 0;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    records = g_SeriesList.size();
  }
  // With no records the view goes back to the top.
  if (records == 0) verticalScrollBar()->setValue(0);
  const int clientWidth = viewport()->width();
  // When the scroll bar is hidden, its room is still kept out of the tile width, so tiles keep
  // their width when it appears. DrawTiles fills that strip.
  m_TileWidth = verticalScrollBar()->isVisible() ? clientWidth : clientWidth - ScrollBarExtent(*this);
  // A tile is a square image area plus two text lines: with width 170 and a font 13 pixels high, a
  // tile is 196 high.
  m_TileHeight = m_TileWidth + 2 * QFontMetrics(m_TextFont).height();
  // The content height is counted in 64 bits and clamped to INT32_MAX, so a large record count
  // cannot overflow. Example: 10 tiles of 196 give 1960, so a 600-pixel viewport scrolls from 0 to
  // 1360.
  const int64_t content = records == 0 ? kScrollSizeDefault : int64_t{m_TileHeight} * static_cast<int64_t>(records);
  const int contentHeight = static_cast<int>(std::clamp<int64_t>(content, 0, INT32_MAX));
  verticalScrollBar()->setRange(0, std::max(0, contentHeight - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  // One step is a hundredth of the content height, and at least 1 pixel.
  verticalScrollBar()->setSingleStep(std::max(1, contentHeight / 100));
  horizontalScrollBar()->setRange(0, std::max(0, kScrollSizeDefault - clientWidth));
  horizontalScrollBar()->setPageStep(clientWidth);
  viewport()->update();
}

int64_t CViewThumbnail::TileIndexAt(int y) const {
  // A tile of height 0 is no tile.
  if (m_TileHeight <= 0) return -1;
  // The scroll offset is added so that y counts from the top of the content. Example: with offset
  // 300, tile height 196 and y = 100, the index is 400 / 196 = 2. The index can lie past the last
  // record, so callers check it against the list.
  return (int64_t{verticalScrollBar()->value()} + y) / m_TileHeight;
}

CDicomDirSeries* CViewThumbnail::HitTestLoadSpot(const QPoint& point) const {
  const int64_t index = TileIndexAt(point.y());
  if (index < 0) return nullptr;
  const int64_t tileTop = index * m_TileHeight - verticalScrollBar()->value();
  const int64_t y = point.y() - tileTop;
  // The load spot is the open box 3 < x < 17, 3 < y < 19, with y taken from the tile's top and x
  // from the viewport's left edge.
  if (!(point.x() > 3 && point.x() < 17 && y > 3 && y < 19)) return nullptr;
  // The lock is taken only once the point is inside the square, so most mouse moves take no lock.
  TreeLock tree(g_DicomDir.m_hMutex);
  if (static_cast<uint64_t>(index) >= g_SeriesList.size()) return nullptr;
  return g_SeriesList[static_cast<size_t>(index)].m_Series;
}

void CViewThumbnail::OnTimer(int id) {
  // Both timers run this, so the list keeps being updated by the tooltip timer after the heartbeat
  // has stopped.
  UpdateSeriesList();
  CatchUpSeriesList();
  if (id == kHeartbeatTimer) {
    // The heartbeat stops, but this tick still finishes, so the last change to the list is still
    // laid out and painted.
    if (!IsDownloadRunning()) m_Heartbeat.stop();
    int64_t records = 0;
    {
      TreeLock tree(g_DicomDir.m_hMutex);
      records = static_cast<int64_t>(g_SeriesList.size());
    }
    if (records != m_SeriesCount) {
      m_SeriesCount = records;
      RecalcLayout();
      emit ShowSelectedSeries();
    }
    bool selectedFirst = false;
    {
      TreeLock tree(g_DicomDir.m_hMutex);
      // A selection of -1 means none; the first tick that finds any record selects record 0.
      if (!g_SeriesList.empty() && g_SelectedSeries == -1) {
        g_SelectedSeries = 0;
        selectedFirst = true;
      }
    }
    // The signal is emitted after the lock has been released.
    if (selectedFirst) emit ShowSelectedSeries();
    viewport()->update();
  } else if (id == kToolTipTimer) {
    // Moved sideways by more than 3 pixels: the tooltip asks for its text anew.
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    // (-1, -1) means no position has been recorded yet, so the first tick only records it.
    if (m_LastToolTipPoint == QPoint(-1, -1)) {
      m_LastToolTipPoint = cursor;
    } else if (std::abs(cursor.x() - m_LastToolTipPoint.x()) > 3) {
      m_LastToolTipPoint = cursor;
      HideLoadSpotToolTip();
    }
  }
}

void CViewThumbnail::OnLButtonDown(const QPoint& point) {
  const int64_t index = TileIndexAt(point.y());
  if (index < 0) return;
  bool changed = false;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    // A click below the last tile, or on the tile already selected, changes nothing and emits
    // nothing, but the viewport still repaints.
    if (static_cast<uint64_t>(index) < g_SeriesList.size() && index != g_SelectedSeries) {
      g_SelectedSeries = static_cast<int32_t>(index);
      changed = true;
    }
  }
  if (changed) emit ShowSelectedSeries();
  viewport()->update();
}

void CViewThumbnail::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) OnLButtonDown(event->position().toPoint());
  QAbstractScrollArea::mousePressEvent(event);
}

void CViewThumbnail::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click selects in the same way as a press, and the base handler still runs for both.
  if (event->button() == Qt::LeftButton) OnLButtonDown(event->position().toPoint());
  QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void CViewThumbnail::mouseMoveEvent(QMouseEvent* event) {
  if (HitTestLoadSpot(event->position().toPoint())) viewport()->setCursor(m_LoadSpotCursor);
  else viewport()->unsetCursor();
  QAbstractScrollArea::mouseMoveEvent(event);
}

bool CViewThumbnail::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The ToolTip event is consumed whether or not a load spot is hit, so the base class never
    // shows a tooltip of its own here.
    if (HitTestLoadSpot(help->pos()))
      QToolTip::showText(help->globalPos(), LoadSpotToolTip(), viewport());
    else HideLoadSpotToolTip();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void CViewThumbnail::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  RecalcLayout();
}

// Every paint translates the painter by the current scroll values, so a scroll needs only a
// repaint instead of moving pixels.
void CViewThumbnail::scrollContentsBy(int, int) { viewport()->update(); }

void CViewThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::black);
  DrawTiles(painter);
}

const BgrxImage* CViewThumbnail::EnsureThumbnail(size_t record) {
  CDicomDirSeries* series = nullptr;
  CDicomFile* first = nullptr;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    // The function returns under the lock when the record is gone, its node has no first object,
    // or it already has a thumbnail.
    if (record >= g_SeriesList.size()) return nullptr;
    series = g_SeriesList[record].m_Series;
    if (!series || series->m_Files.empty() || !series->m_Files[0]) return nullptr;
    if (series->m_Thumbnail) return series->m_Thumbnail.get();
    first = series->m_Files[0].get();
  }
  // The download thread files objects meanwhile; it must never wait for a decode. Filed
  // objects stay where they are and only this thread decodes them.
  std::unique_ptr<BgrxImage> made = m_MakeThumbnail(first);
  TreeLock tree(g_DicomDir.m_hMutex);
  // If a thumbnail was filed while this one was being made, the filed one is kept and this one is
  // dropped.
  if (!series->m_Thumbnail) series->m_Thumbnail = std::move(made);
  return series->m_Thumbnail.get();
}

void CViewThumbnail::DrawTiles(QPainter& painter) {
  if (!verticalScrollBar()->isVisible()) {
    const int extent = ScrollBarExtent(*this);
    // The strip is painted in viewport coordinates, before the painter is translated for
    // scrolling.
    painter.fillRect(QRect(viewport()->width() - extent, 0, extent, viewport()->height()),
                     palette().color(QPalette::Button));
  }
  size_t records = 0;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    records = g_SeriesList.size();
  }
  // From here on, coordinates are content coordinates: tile k starts at k × m_TileHeight.
  painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  for (size_t k = 0; k < records; ++k) {
    // This is called without the lock held, because making a thumbnail decodes.
    const BgrxImage* thumbnail = EnsureThumbnail(k);
    if (!thumbnail) continue;  // its place stays black
    bool selected = false;
    const CDicomFile* first = nullptr;
    uint64_t totalFrames = 0;
    {
      TreeLock tree(g_DicomDir.m_hMutex);
      // The selection and the series' first object are read again under the lock for each tile.
      selected = g_SelectedSeries >= 0 && static_cast<size_t>(g_SelectedSeries) == k;
      const CDicomDirSeries* series = g_SeriesList[k].m_Series;
      first = series->m_Files[0].get();
      totalFrames = series->m_TotalFrames;
    }
    DrawTile(painter, k, *thumbnail, selected, *first, totalFrames);
  }
}

void CViewThumbnail::DrawTile(QPainter& painter, size_t record, const BgrxImage& thumbnail, bool selected,
                              const CDicomFile& first, uint64_t totalFrames) {
  // The top is computed in 64 bits and capped at INT32_MAX. The bottom is top + height - 1, so
  // consecutive tiles do not overlap.
  const int top = static_cast<int>(std::min<int64_t>(int64_t{m_TileHeight} * static_cast<int64_t>(record), INT32_MAX));
  const PixelRect tile{0, top, m_TileWidth, top + m_TileHeight - 1};
  const int L = tile.left, R = tile.right, Tp = tile.top, B = tile.bottom;
  const int T = QFontMetrics(m_TextFont).height();
  painter.fillRect(ToQRect(tile), kOuterFrame[selected]);
  painter.fillRect(ToQRect(PixelRect{L + 1, Tp + 1, R - 1, B - 1}), kInnerFrame[selected]);
  // The band holds two text lines inside the two-pixel border. With T = 13 and B = 195 it runs
  // from y = 167 to 193.
  const PixelRect band{L + 2, B - (2 * T + 2), R - 2, B - 2};
  painter.fillRect(ToQRect(band), kBand[selected]);
  // The image area fills the tile from the top border down to the band's top edge.
  const PixelRect imageArea{L + 2, Tp + 2, R - 2, B - (2 * T + 2)};
  painter.fillRect(ToQRect(imageArea), Qt::black);

  DrawTileImage(painter, record, thumbnail, FitRectKeepAspect(imageArea, thumbnail.width, thumbnail.height));

  const QFontMetrics text(m_TextFont);
  painter.setFont(m_TextFont);
  painter.setPen(Qt::black);
  DrawCentredLine(painter, band, ShortenedText(PatientNameLine(first), text, band.Width()));
  // The name is drawn at the band's top. The kind line starts lower, at B - T - 2, which is 180 in
  // the example above.
  DrawCentredLine(painter, PixelRect{L, B - T - 2, R, B - 3},
                  QString::fromStdWString(ThumbnailKindLine(first, totalFrames)));

  const QFontMetrics caption(m_CaptionFont);
  painter.setFont(m_CaptionFont);
  painter.setPen(kDetailText);
  // With T = 13 and B = 195, the description runs from y = 153 to 165, so it is drawn over the
  // lower edge of the image area.
  const PixelRect descriptionLine{L, B - 3 * (T + 1), R, B - (2 * T + 4)};
  DrawCentredLine(painter, descriptionLine, ShortenedText(DescriptionLine(first), caption, descriptionLine.Width()));
  // The date runs along the top edge of the image area, drawn over the picture as well.
  const PixelRect dateLine{L, Tp + 2, R, Tp + 2 + caption.height()};
  DrawCentredLine(painter, dateLine, ShortenedText(DateLine(first), caption, dateLine.Width()));
}

void CViewThumbnail::DrawTileImage(QPainter& painter, size_t record, const BgrxImage& thumbnail,
                                   const PixelRect& destination) {
  // Scaled by averaging over the source pixels, so that the fine detail of a large frame
  // does not alias; kept while the tile keeps its size.
  QImage& scaled = m_ScaledThumbnails[record];
  const QSize size(destination.Width(), destination.Height());
  // The scaled copy is remade only when the destination size changes, for example after a resize.
  // Entries are keyed by record index.
  if (scaled.size() != size)
    scaled = WrapBgrxImage(thumbnail).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  painter.drawImage(destination.left, destination.top, scaled);
}
