#pragma once
// A small writer of Rich Text Format (RTF 1.x) for the clipboard copy of a formatted text:
// one font, a colour table of the colours in use, and per paragraph its alignment, line
// spacing and runs of bold, size and colour, each paragraph ended by \par.
#include <QByteArray>
#include <QString>

class QTextDocument;

// The document as RTF in the font. "\", "{" and "}" are escaped, a tab becomes \tab, and
// every other character outside printable ASCII is written as \uN? (N the signed UTF-16 code
// unit, the fallback "?" written \'3f), so text in any script survives.
QByteArray DocumentToRtf(const QTextDocument& document, const QString& fontName);
