#pragma once
// The program's icons, bitmaps and cursor by their resource numbers. The pictures are PNG
// files in res/images (drawn by tools/make_images.py) compiled into the program.
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <memory>

#include "imaging/Bitmap.h"

constexpr int kIconApp = 128;
constexpr int kIconOptions = 234;
constexpr int kIconViewHeader = 235;
constexpr int kBitmapAbout = 271;
constexpr int kBitmapGuide = 273;
constexpr int kBitmapExit = 274;
constexpr int kBitmapConnected1 = 276;
constexpr int kBitmapConnected2 = 277;
constexpr int kBitmapConnecting1 = 280;
constexpr int kBitmapConnecting2 = 281;
constexpr int kCursorLoad = 131;

QIcon LoadIconResource(int id);
// A 24-bit bitmap as stored (no alpha); null image for an unknown id.
QImage LoadBitmapResource(int id);
// A 24-bit button bitmap with its background colour made transparent.
QPixmap LoadButtonBitmap(int id);
// Cursor 131 (32 x 32, hot spot at the fingertip, (6, 0)); the arrow for any other id.
QCursor LoadCursorResource(int id);

// The bitmap as a device-independent bitmap; empty for an unknown id.
std::unique_ptr<MCBitmap> MakeDibFromBitmapResource(int id);
// A 24-bit DIB as an image for drawing; null image for any other DIB.
QImage ImageFromDib(const MCBitmap& bitmap);
