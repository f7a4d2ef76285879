/*
 * Checks the picture resources by id: each bitmap loads at its fixed size without alpha, each icon
 * offers a 32 x 32 size, the load cursor is a two-colour picture with its hot spot at (6, 0),
 * bitmaps go into a device-independent bitmap and come back unchanged, and a button bitmap turns
 * its corner colour transparent. Id 999 is not one of the listed ids and is expected to give a
 * null image, a null icon and an empty DIB.
 */
#include <QBitmap>

#include "QtTestEnvironment.h"
#include "app/AppImages.h"

namespace {

TEST(AppImages, EveryPictureHasItsSize) {
  struct Case { int id; QSize size; };
  for (const Case& c : {Case{kBitmapAbout, {30, 30}}, Case{kBitmapExit, {30, 30}}, Case{kBitmapGuide, {22, 26}},
                        Case{kBitmapConnected1, {30, 16}}, Case{kBitmapConnected2, {30, 16}},
                        Case{kBitmapConnecting1, {30, 16}}, Case{kBitmapConnecting2, {30, 16}}}) {
    const QImage image = LoadBitmapResource(c.id);
    EXPECT_EQ(image.size(), c.size) << c.id;
    EXPECT_FALSE(image.hasAlphaChannel()) << c.id << " is a 24-bit bitmap";
  }
  for (int id : {kIconApp, kIconOptions, kIconViewHeader}) {
    const QIcon icon = LoadIconResource(id);
    ASSERT_FALSE(icon.isNull()) << id;
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32))) << id;
  }
  EXPECT_TRUE(LoadBitmapResource(999).isNull());
  EXPECT_TRUE(LoadIconResource(999).isNull());
}

TEST(AppImages, LoadCursorIsATwoColourPictureWithItsHotSpotAtTheFingertip) {
  const QCursor cursor = LoadCursorResource(kCursorLoad);
  EXPECT_EQ(cursor.hotSpot(), QPoint(6, 0));
  const QImage image = cursor.pixmap().toImage();
  ASSERT_EQ(image.size(), QSize(32, 32));
  bool twoColours = true;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Transparent pixels lie outside the cursor's shape and are skipped. Every other pixel must
      // be fully opaque black or white, so a single blended or coloured pixel clears twoColours.
      if (c.alpha() == 0) continue;
      twoColours &= c.alpha() == 255 && (c == QColor(Qt::black) || c == QColor(Qt::white));
    }
  EXPECT_TRUE(twoColours);
  // (6, 1) is the pixel just below the hot spot at (6, 0). An opaque pixel there shows that the
  // drawn shape begins at the hot spot.
  EXPECT_NE(image.pixelColor(6, 1).alpha(), 0) << "the fingertip covers the hot spot";
}

TEST(AppImages, AConnectionPictureSurvivesTheTripThroughADib) {
  for (int id : {kBitmapConnected1, kBitmapConnecting2, kBitmapGuide}) {
    const std::unique_ptr<MCBitmap> dib = MakeDibFromBitmapResource(id);
    ASSERT_FALSE(dib->IsEmpty()) << id;
    const QImage source = LoadBitmapResource(id);
    EXPECT_EQ(GetDibWidth(dib->GetDib()), source.width());
    EXPECT_EQ(GetDibHeight(dib->GetDib()), source.height()) << "stored bottom-up";
    // The source is a 24-bit picture. Converting the DIB's image to RGB888 first matters because
    // QImage equality also compares formats, so equal pixels in different formats would fail.
    EXPECT_EQ(ImageFromDib(*dib).convertToFormat(QImage::Format_RGB888), source) << id;
  }
  EXPECT_TRUE(MakeDibFromBitmapResource(999)->IsEmpty());
  // A default-constructed MCBitmap holds no DIB, and its conversion gives a null image.
  EXPECT_TRUE(ImageFromDib(MCBitmap()).isNull());
}

TEST(AppImages, ButtonBitmapsShowNoBackgroundFace) {
  const QImage about = LoadButtonBitmap(kBitmapAbout).toImage().convertToFormat(QImage::Format_ARGB32);
  // The corner carries the button face colour, which LoadButtonBitmap makes transparent. (15, 15),
  // the middle of the 30 x 30 picture, stays opaque.
  EXPECT_EQ(about.pixelColor(0, 0).alpha(), 0) << "the corner is the face colour, made transparent";
  EXPECT_EQ(about.pixelColor(15, 15).alpha(), 255);
}

}  // namespace
