#pragma once
// The large view of the selected series on the right of the main window: one cell that shows
// a frame of the series through its window, under a caption band with the series caption,
// with the annotation overlay and the centimetre ruler on top of the frame. Each frame is
// rendered once into the series' frame slots, so stepping back and forth only draws cached
// pixels, as far as the frame budget keeps them (download/FrameBudget.h); a frame it let go
// is decoded and rendered again when shown. Objects without frames show a centred caption
// naming their kind.
#include <QFont>
#include <QRect>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/BgrxImage.h"
#include "viewer/PixelRect.h"

class CDicomFile;
class MCImage;
class QPainter;
struct SeriesRecord;

// One cell of the view: where its frame is drawn, and which part of the frame.
struct ImageCell {
  // Fits the frame into the image area at the zoom, axis by axis: a frame that fits is
  // centred, a larger one fills the area with its middle. A frame of width or height 0 gets
  // the image area as source and destination.
  void FitImage(double zoomX, double zoomY);

  double m_ZoomX = 1.0;
  double m_ZoomY = 1.0;
  PixelRect m_CellRect;    // drawn as the cell's outline
  PixelRect m_ImageArea;   // the cell rectangle
  PixelRect m_SourceRect;  // in frame pixels; right and bottom are the last pixel shown
  PixelRect m_DestRect;    // in view pixels; right and bottom lie just past the frame
  int m_ImageWidth = 0;    // the frame's size in pixels (0 counts as 512)
  int m_ImageHeight = 0;
};

// The fit zoom of a cell: the smaller of the two axes' ratios of area (less 4 pixels) to
// frame size, truncated to three decimals.
double CellFitZoom(const ImageCell& cell);

// The frame a cell shows during one paint.
struct ShownFrame {
  uint64_t m_Frame = 0;  // counted over all frames of the series
  CDicomFile* m_Image = nullptr;  // the object that holds it; null for none
  uint32_t m_FrameInImage = 0;
  const MCImage* m_Decoded = nullptr;  // null when it cannot be decoded
  std::shared_ptr<MCImage> m_Hold;     // keeps m_Decoded while the paint draws it
};

// What a cell shows, taken under the tree lock when a paint begins, so that the paint then
// decodes, renders and draws without it.
struct CellSnapshot {
  ImageCell m_Cell;  // a layout made during the paint shows from the next one
  ShownFrame m_Shown;
  bool m_Current = false;    // the series' current frame
  bool m_HasFrames = false;  // the series' objects have frames and the frame has a slot
  std::shared_ptr<BgrxImage> m_Pixels;  // the frame's cached pixels; null when not yet rendered
  std::wstring m_NoFrameCaption;        // shown for an object without frames
};

// The cells below the caption band. The view uses one cell, so the first shown frame is the
// frame that cell shows.
struct ImageCellLayout {
  PixelRect m_LayoutRect;  // the client area below the caption band
  int m_Rows = 1;
  int m_Columns = 1;
  uint64_t m_FirstFrame = 0;
  std::vector<ImageCell> m_Cells;
};

// The frame as the view shows it: through its window, VOI LUT and MONOCHROME1 inversion as the
// object says; null when it cannot be rendered.
std::shared_ptr<BgrxImage> RenderFrameForView(CDicomFile* image, const MCImage* frame);

// The series caption as the band across the view's top shows it: whole when it fits the
// band's room for text (from x = 6 to 2 pixels before the view's right edge), else cut with
// "..." there (CutLineToFit), so that a cut patient ID never reads as another whole one.
QString CaptionBandText(const std::wstring& caption, const QFont& font, int viewWidth);

class CViewImage : public QWidget {
  Q_OBJECT
public:
  explicit CViewImage(QWidget* parent = nullptr);
  ~CViewImage() override;

  // The shown record of g_SeriesList (null for none); records never move.
  virtual SeriesRecord* GetSeries() const { return m_Series; }

  // Shows the selected series at its current frame.
  void LoadSeriesIntoView();
  // Sizes the cell for the frame it shows (its cached pixels, else those of the current
  // frame, else 512 x 512), fits the frame and repaints when asked.
  void UpdateLayout(bool invalidate);
  // The fit zoom of the cell (CellFitZoom); 1.0 for a missing cell.
  double GetCellZoom(size_t cell) const;
  // Makes the cell show the series' current frame.
  void EnsureCurrentFrameVisible();
  // Brings the series' frame slots up to one per frame (sorting the images when the record is
  // not prepared afterwards) and lays the cell out again.
  void RefreshFrameSlots();

  // The navigation commands (the accelerators Up, Left, Right and Down).
  void OnFirstFrame();
  void OnPreviousFrame();
  void OnNextFrame();
  void OnLastFrame();

  // The annotation overlay of a cell, drawn after its frame inside the cell's clip: the
  // frame's texts within the destination rectangle (where they were drawn comes back), then
  // the centimetre ruler along its left and bottom edges, clear of those texts.
  // Nothing without an object; no ruler without a decoded frame.
  std::vector<QRect> DrawCellAnnotations(QPainter& painter, const ImageCell& cell, const ShownFrame& shown);
  void DrawScaleRuler(QPainter& painter, const ImageCell& cell, const ShownFrame& shown,
                      const std::vector<QRect>& overlayTexts);

  SeriesRecord* m_Series = nullptr;
  // The setting "Font Increment": added to the overlay's font size.
  int m_FontIncrement = 0;
  ImageCellLayout m_Layout;
  // Set by a series load: the first frame drawn afterwards lays the cell out for its size.
  bool m_Relayout = true;
  QFont m_CaptionFont;  // the caption band
  QFont m_MessageFont;  // the caption of an object without frames
  // Renders a decoded frame of the object for its slot, called without the tree lock (tests
  // put a stand-in here).
  std::function<std::shared_ptr<BgrxImage>(CDicomFile*, const MCImage*)> m_RenderFrame = RenderFrameForView;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  // Sets the selected series' frame, shows it and repaints.
  void GoToFrame(uint64_t frame);
  // The total frame count of the shown series (0 without one).
  uint64_t ShownFrameCount() const;
  void ChangeFontIncrement(int step);
  // The cell's contents under the tree lock, the decoded frame excepted.
  CellSnapshot TakeCellSnapshot(size_t cell) const;
  // The snapshot's pixels, rendered and filed in the frame's slot when it had none (the slot
  // stays as it is when the series' images changed meanwhile); null when it cannot be made.
  std::shared_ptr<BgrxImage> EnsureFramePixels(const CellSnapshot& snapshot);
  void DrawCell(QPainter& painter, CellSnapshot& snapshot);
};
