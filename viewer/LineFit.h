#pragma once
// Cutting a line of shown texts to the room it has, visibly: the overlay's lines, the series
// caption and the thumbnails' lines end in "..." where they are cut, never at the edge of
// their room, so that a cut identifier cannot read as another whole one.
#include <QString>
#include <functional>

// The line whole when `fits` takes it, else its longest start that `fits` takes with "..."
// after it. The line is cut between characters as a reader sees them, grapheme clusters (one
// beyond U+FFFF, a letter with its combining marks stay whole), and the direction isolates it
// leaves open there (U+2066-U+2068 without their U+2069) are closed before the "...", so that
// the dots stand after what is kept, whatever its direction. At least `keep` of the line's
// characters stay (direction isolates do not count), also when that does not fit. `expected`,
// when not negative, is the part of the line (0 to 1) likely to fit, where the search starts.
QString CutLineToFit(const QString& line, const std::function<bool(const QString&)>& fits, int keep = 0,
                     double expected = -1);
