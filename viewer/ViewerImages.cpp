/*
 * Converts between rendered 4-byte-per-pixel buffers and Qt images. Buffers are wrapped without a
 * copy for drawing, Qt images are copied back into new buffers, and the picture for a series
 * without image data is loaded from the resources.
 */
#include "viewer/ViewerImages.h"

#include <QPixmap>
#include <cstring>
#include <new>

QImage WrapBgrxImage(const BgrxImage& pixels) {
  // The stride is exactly width × 4, matching the buffer's packed rows.
  return QImage(pixels.pixels.data(), pixels.width, pixels.height, static_cast<qsizetype>(pixels.width) * 4,
                QImage::Format_RGB32);
}

std::unique_ptr<BgrxImage> BgrxImageFromQImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  // The image is converted first so each pixel takes 4 bytes. Rows are then copied one at a time,
  // since a QImage's line stride need not equal width × 4.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  auto pixels = std::make_unique<BgrxImage>();
  pixels->width = rgb.width();
  pixels->height = rgb.height();
  const size_t rowBytes = static_cast<size_t>(rgb.width()) * 4;
  try {
    pixels->pixels.resize(rowBytes * static_cast<size_t>(rgb.height()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int y = 0; y < rgb.height(); ++y)
    memcpy(pixels->pixels.data() + rowBytes * static_cast<size_t>(y), rgb.constScanLine(y), rowBytes);
  return pixels;
}

QImage LoadNoImageDataBitmap() {
  // Stored without alpha, as a 24-bit bitmap.
  return QImage(QStringLiteral(":/images/bitmap%1.png").arg(kBitmapNoImageData)).convertToFormat(QImage::Format_RGB888);
}
