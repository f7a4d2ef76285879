#include "viewer/LineFit.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace {

constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool OpensIsolate(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2068; }
bool IsIsolateMark(QChar c) { return OpensIsolate(c) || c.unicode() == kPopDirectionalIsolate; }

}  // namespace

QString CutLineToFit(const QString& line, const std::function<bool(const QString&)>& fits, int keep,
                     double expected) {
  if (fits(line)) return line;
  // The places the line may be cut at, each with the isolates open before it; the first
  // `keep` characters are never cut off.
  struct Cut {
    qsizetype at;
    int open;
  };
  std::vector<Cut> cuts;
  int open = 0, characters = 0;
  // Only between grapheme clusters (UAX #29): a surrogate pair, a letter and its combining
  // marks, the jamo of a Hangul syllable stay whole (the isolates are clusters of their own).
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    clusters.setPosition(i);
    const bool starts = clusters.isAtBoundary();
    if (starts && characters >= keep) cuts.push_back(Cut{i, open});
    if (OpensIsolate(c)) ++open;
    else if (c.unicode() == kPopDirectionalIsolate && open > 0) --open;
    if (starts && !IsIsolateMark(c)) ++characters;
  }
  if (cuts.empty()) return line;  // no more than `keep` characters
  const auto shown = [&](const Cut& cut) {
    return line.left(cut.at) + QString(cut.open, QChar(kPopDirectionalIsolate)) + QStringLiteral("...");
  };
  // The longest start that fits: a longer start is never narrower.
  size_t low = 0, high = cuts.size();  // cuts[low - 1] fits (or low is 0); cuts[high] does not
  const auto tryCut = [&](size_t i) {
    const bool fit = fits(shown(cuts[i]));
    if (fit) low = i + 1;
    else high = i;
    return fit;
  };
  if (expected >= 0) {
    // From the expected cut outward in doubling steps until the longest start that fits lies
    // between two tried ones: a close guess takes a few tries where halving takes log2 of the
    // cuts, each a shaping of the line.
    const double part = std::min(expected, 1.0) * static_cast<double>(cuts.size());
    const size_t guess = std::min(static_cast<size_t>(part), cuts.size() - 1);
    if (tryCut(guess)) {
      for (size_t step = 1; low < high && tryCut(std::min(guess + step, high - 1)); step *= 2) {
      }
    } else {
      for (size_t step = 1; low < high && !tryCut(high > low + step ? high - step : low); step *= 2) {
      }
    }
  }
  while (low < high) tryCut((low + high) / 2);
  return shown(cuts[low == 0 ? 0 : low - 1]);
}
