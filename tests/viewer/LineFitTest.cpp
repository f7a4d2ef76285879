// Cutting a line of shown texts to its room: where it is cut, the isolates it leaves open are
// closed before the "...", characters beyond U+FFFF and letters with their combining marks
// stay whole, and the longest start that fits is kept.
#include "viewer/LineFit.h"

#include <gtest/gtest.h>

namespace {

// A room of `n` characters, the direction isolates taking none.
std::function<bool(const QString&)> Characters(qsizetype n) {
  return [n](const QString& line) {
    qsizetype shown = 0;
    for (const QChar c : line) shown += (c.unicode() < 0x2066 || c.unicode() > 0x2069) && !c.isLowSurrogate();
    return shown <= n;
  };
}

}  // namespace

TEST(LineFit, CutsWithDotsAndClosesTheIsolatesItCutsThrough) {
  struct Case {
    const char* what;
    QString line;
    qsizetype room;
    int keep;
    QString shown;
  };
  const Case cases[] = {
      {"fits whole", u"\u2068DOE\u2069, M"_qs, 6, 0, u"\u2068DOE\u2069, M"_qs},
      {"cut inside a value: its isolate closed", u"\u2068DOE JOHN\u2069 (ID1)"_qs, 8, 0, u"\u2068DOE J\u2069..."_qs},
      {"cut after a value", u"\u2068DOE\u2069, \u2068M\u2069, \u206801/02/1970\u2069"_qs, 9, 0,
       u"\u2068DOE\u2069, \u2068M\u2069..."_qs},
      {"the value's own isolate closed too", u"\u2068A\u2067BCDE\u2069\u2069 F"_qs, 6, 0,
       u"\u2068A\u2067BC\u2069\u2069..."_qs},
      {"no room: the dots alone", u"\u2068DOE\u2069"_qs, 2, 0, u"..."_qs},
      {"at least `keep` characters", u"\u2068DOE JOHN\u2069"_qs, 1, 2, u"\u2068DO\u2069..."_qs},
      {"no more than `keep`: whole", u"AB"_qs, 1, 2, u"AB"_qs},
      {"a character beyond U+FFFF whole", QString::fromStdU32String(U"a\U0001F600\U0001F600bcdef"), 6, 0,
       QString::fromStdU32String(U"a\U0001F600\U0001F600...")},
      // "Mu..." would read as a name that starts with "Mu".
      {"a letter with its combining mark whole", u"\u2068Mu\u0308ller\u2069"_qs, 5, 0, u"\u2068M\u2069..."_qs},
      {"a letter with two marks whole", u"Ne\u0323\u0302mx"_qs, 5, 0, u"N..."_qs},
      // Of the syllable of three jamo, the first two would be another syllable.
      {"a Hangul syllable of jamo whole", u"\u1100\u1161\u11A8\u1102\u1161\u11AB"_qs, 5, 0, u"..."_qs},
      {"`keep` counts letters with their marks", u"e\u0301e\u0301e\u0301e\u0301"_qs, 1, 2, u"e\u0301e\u0301..."_qs},
  };
  for (const Case& c : cases) EXPECT_EQ(CutLineToFit(c.line, Characters(c.room), c.keep), c.shown) << c.what;
}

TEST(LineFit, AnExpectedCutOnlySpeedsTheSearch) {
  // Wherever the search starts, it ends at the longest start that fits, as halving finds it.
  const QString line = u"\u2068Hohenzollern-Sigmaringen\u2069, \u2068F\u2069, \u206807/04/1958\u2069"_qs;
  int tries = 0;
  for (qsizetype room = 0; room <= line.size(); ++room) {
    const auto fits = Characters(room);
    const auto counted = [&](const QString& text) { return ++tries, fits(text); };
    const QString halving = CutLineToFit(line, fits);
    for (const double expected : {0.0, 0.05, 0.3, 0.5, 0.77, 0.99, 1.0, 2.0}) {
      tries = 0;
      EXPECT_EQ(CutLineToFit(line, counted, 0, expected), halving) << "room " << room << ", from " << expected;
      // The whole line, then out from the start and halving: about twice log2 of its 40 cuts.
      EXPECT_LE(tries, 14) << "room " << room << ", from " << expected;
    }
  }
}
