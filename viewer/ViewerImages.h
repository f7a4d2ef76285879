#pragma once
// Rendered pixels and the views' own pictures as Qt images.
#include <QImage>
#include <memory>

#include "imaging/BgrxImage.h"

constexpr int kBitmapNoImageData = 270;

// The pixels as an image for drawing, without copying them: the caller keeps them alive and
// unchanged while the image is in use.
QImage WrapBgrxImage(const BgrxImage& pixels);
// A copy of an image's pixels; null for a null image or when memory runs out.
std::unique_ptr<BgrxImage> BgrxImageFromQImage(const QImage& image);

// The picture of a series without image data (bitmap 270, 142 x 163); a null image when it
// is missing.
QImage LoadNoImageDataBitmap();
