#pragma once
// The scrolling column of series tiles on the left of the main window: one tile per record of
// the series list with a thumbnail of the series' first object, the patient name, the kind of
// object or the number of frames, the series description and date. A click selects a series.
// Its timer is the heartbeat of the windows: each tick brings the series list up to date,
// lays the tiles out again when the number of series changed and selects the first series
// as soon as there is one.
#include <QAbstractScrollArea>
#include <QCursor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "imaging/BgrxImage.h"
#include "viewer/PixelRect.h"

class CDicomDirSeries;
class CDicomFile;
class CTagArray;
class QFontMetrics;

// Thumbnails stay for the whole run, one per series, and a tile is about 170 pixels wide: a
// thumbnail is kept at most this large on each side, so that a large frame's series keeps no
// second full-size copy of its rendered frame beside the image view's.
constexpr int kLargestThumbnailSide = 256;

// The thumbnail of a series from its first object: frame 0 rendered as the image view renders
// it (palette frames in their own colours), or the picture of a series without image data.
// One larger than kLargestThumbnailSide is reduced to it, its aspect kept, each pixel the
// average of those it covers. Null without an object, or when neither can be made. A frame
// decoded only for the thumbnail is released again.
std::unique_ptr<BgrxImage> CreateThumbnailBitmap(CDicomFile* object);

// The kind line of a tile: the object's kind, else "(1 Frame)" or "(n Frames)" for the
// series' total frame count, else nothing.
std::wstring ThumbnailKindLine(const CTagArray& first, uint64_t totalFrames);

// The text (a value as ShownText shows it) cut to fit a line of the width (less 4 pixels),
// ending in "..." when cut, its isolates closed before the dots (CutLineToFit); at least 2
// of its characters stay.
QString ShortenedText(const QString& text, const QFontMetrics& metrics, int width);

// The image fitted into the area keeping its aspect, centred; small images are enlarged.
// An image at least as large as the area both ways and larger one way ends one pixel short
// on the right.
PixelRect FitRectKeepAspect(const PixelRect& area, int width, int height);

class CViewThumbnail : public QAbstractScrollArea {
  Q_OBJECT
public:
  explicit CViewThumbnail(QWidget* parent = nullptr);

  // Sizes the tiles for the client width and the scroll range for the number of records.
  void RecalcLayout();
  // The series node of the tile whose load spot (a small square near its top-left corner)
  // holds the point of the client area; null elsewhere.
  CDicomDirSeries* HitTestLoadSpot(const QPoint& point) const;
  // A tick of the heartbeat (timer 1) or of the tooltip refresh (timer 2): both bring the
  // series list up to date; the heartbeat lays the tiles out again when the number of series
  // changed, selects the first series when none is, and stops once the download has ended.
  void OnTimer(int id);
  static constexpr int kHeartbeatTimer = 1;
  static constexpr int kToolTipTimer = 2;

  QPoint m_LastToolTipPoint{-1, -1};
  QCursor m_LoadSpotCursor;  // over a load spot, loaded once
  QFont m_CaptionFont;  // description and date lines
  QFont m_TextFont;     // name and kind lines
  int m_TileWidth = 0;
  int m_TileHeight = 0;
  // The number of records at the last layout.
  int64_t m_SeriesCount = 0;
  QTimer m_Heartbeat;     // timer 1: until the download has ended
  QTimer m_ToolTipTimer;  // timer 2: for the life of the view
  // Makes a series' thumbnail from its first object (tests put a stand-in here).
  std::function<std::unique_ptr<BgrxImage>(CDicomFile*)> m_MakeThumbnail = CreateThumbnailBitmap;

signals:
  // The selection changed, or the number of series did: the main window shows the selected
  // series in the image view.
  void ShowSelectedSeries();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  void OnLButtonDown(const QPoint& point);
  // The tile under a y coordinate of the client area; -1 without tiles.
  int64_t TileIndexAt(int y) const;
  // The record's thumbnail, made when it has none yet (decoded and rendered without the tree
  // lock); null when the record's node holds no object or nothing could be made.
  const BgrxImage* EnsureThumbnail(size_t record);
  void DrawTiles(QPainter& painter);
  void DrawTile(QPainter& painter, size_t record, const BgrxImage& thumbnail, bool selected, const CDicomFile& first,
                uint64_t totalFrames);
  // The thumbnail scaled into the destination.
  void DrawTileImage(QPainter& painter, size_t record, const BgrxImage& thumbnail, const PixelRect& destination);

  // The thumbnails as last drawn, scaled to their tiles, by record.
  std::map<size_t, QImage> m_ScaledThumbnails;
};
