/*
 * Loads the program's pictures by resource number from compiled-in PNG files. Bitmaps are forced
 * to 24-bit RGB, and button pixmaps get their face colour masked out. MakeDibFromBitmapResource
 * copies bitmap rows into an MCBitmap, and ImageFromDib turns a 24-bit DIB back into a QImage.
 */
#include "app/AppImages.h"

#include <QBitmap>
#include <QString>

namespace {

// The face colour the 24-bit button bitmaps are drawn on.
constexpr QRgb kBitmapBackground = qRgb(240, 240, 240);

// Kind "icon" with id 234 gives ":/images/icon234.png".
QString ImagePath(const char* kind, int id) { return QStringLiteral(":/images/%1%2.png").arg(kind).arg(id); }

}  // namespace

QIcon LoadIconResource(int id) {
  QIcon icon;
  // The application icon gets two sizes, and QIcon picks the one nearest the size asked for. Any
  // id other than these three yields an empty icon.
  if (id == kIconApp) {
    icon.addFile(QStringLiteral(":/images/icon128-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/images/icon128-64.png"), QSize(64, 64));
  } else if (id == kIconOptions || id == kIconViewHeader) {
    icon.addFile(ImagePath("icon", id), QSize(32, 32));
  }
  return icon;
}

QImage LoadBitmapResource(int id) {
  QImage image(ImagePath("bitmap", id));
  if (image.isNull()) return image;
  return image.convertToFormat(QImage::Format_RGB888);
}

QPixmap LoadButtonBitmap(int id) {
  QPixmap pixmap = QPixmap::fromImage(LoadBitmapResource(id));
  if (pixmap.isNull()) return pixmap;
  pixmap.setMask(pixmap.createMaskFromColor(QColor(kBitmapBackground), Qt::MaskInColor));
  return pixmap;
}

QCursor LoadCursorResource(int id) {
  if (id != kCursorLoad) return QCursor(Qt::ArrowCursor);
  return QCursor(QPixmap(ImagePath("cursor", id)), 6, 0);
}

std::unique_ptr<MCBitmap> MakeDibFromBitmapResource(int id) {
  // The raster rows of a BGR image are the top-down rows a DIB is made from.
  const QImage image = LoadBitmapResource(id).convertToFormat(QImage::Format_BGR888);
  if (image.isNull()) return std::make_unique<MCBitmap>();
  return std::make_unique<MCBitmap>(image.constBits(), image.width(), image.height(),
                                    static_cast<size_t>(image.bytesPerLine()));
}

QImage ImageFromDib(const MCBitmap& bitmap) {
  const std::span<const uint8_t> dib = bitmap.GetDib();
  if (bitmap.IsEmpty() || GetDibBitCount(dib) != 24) return QImage();
  const int64_t width = GetDibWidth(dib);
  const int64_t height = GetDibHeight(dib);
  const uint64_t stride = GetDibStride(dib);
  // Zero, non-positive widths and sizes beyond 32767 are rejected before narrowing to int. A
  // negative height, which marks top-down rows, is accepted down to -32767.
  if (width <= 0 || height == 0 || width > 32767 || height > 32767 || height < -32767) return QImage();
  const int rows = static_cast<int>(height < 0 ? -height : height);
  // This QImage only wraps the DIB's bytes. The mirrored() or copy() result returned below owns
  // its own pixels, so it outlives the bitmap.
  const QImage stored(bitmap.GetBits(), static_cast<int>(width), rows, static_cast<qsizetype>(stride),
                      QImage::Format_BGR888);
  // A positive height stores the bottom row first.
  return height > 0 ? stored.mirrored(false, true) : stored.copy();
}
