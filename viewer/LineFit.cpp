#include "viewer/LineFit.h"

#include <QTextBoundaryFinder>
#include <vector>

namespace {

constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool OpensIsolate(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2068; }
bool IsIsolateMark(QChar c) { return OpensIsolate(c) || c.unicode() == kPopDirectionalIsolate; }

}  // namespace

QString CutLineToFit(const QString& line, const std::function<bool(const QString&)>& fits, int keep) {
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
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (fits(shown(cuts[middle]))) low = middle + 1;
    else high = middle;
  }
  return shown(cuts[low == 0 ? 0 : low - 1]);
}
