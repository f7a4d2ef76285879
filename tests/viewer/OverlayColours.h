#pragma once
// The overlay's colours as the overlay tests look for them in drawn pictures.
#include <QColor>

// The text colour, where a glyph covers a pixel whole.
inline const QColor kOverlayOrange(255, 153, 51);

// Either layer of the ruler, also where a line covers a pixel in part; neither the text, its
// shadow, grey frames nor the cell outlines pass.
inline bool IsRulerRed(const QColor& colour) {
  return colour.red() > 40 && colour.red() > 2 * colour.green() && colour.red() > 2 * colour.blue();
}
