#include "viewer/RtfWriter.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <vector>

namespace {

void AppendEscaped(QByteArray& out, const QString& text) {
  for (const QChar c : text) {
    const char16_t unit = c.unicode();
    if (unit == u'\\' || unit == u'{' || unit == u'}') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit == u'\t') {
      out += "\\tab ";
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      // The fallback "?" written as \'3f keeps the text after it apart from the control
      // word; some readers drop a run that follows \uN directly.
      out += "\\u" + QByteArray::number(static_cast<int16_t>(unit)) + "\\'3f";
    }
  }
}

// The index of the colour in the table, 1 for the first (0 is the reader's automatic colour).
int ColourIndex(std::vector<QColor>& table, const QColor& colour) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == colour) return static_cast<int>(i) + 1;
  table.push_back(colour);
  return static_cast<int>(table.size());
}

// Line spacing as \slN\slmult1, N in 240ths of a line.
QByteArray ParagraphStart(const QTextBlock& block) {
  const QTextBlockFormat format = block.blockFormat();
  QByteArray out = "\\pard";
  out += format.alignment() & Qt::AlignHCenter ? "\\qc" : "\\ql";
  if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight)
    out += "\\sl" + QByteArray::number(qRound(format.lineHeight() * 240 / 100)) + "\\slmult1";
  return out + ' ';
}

}  // namespace

QByteArray DocumentToRtf(const QTextDocument& document, const QString& fontName) {
  std::vector<QColor> colours;
  QByteArray body;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    body += ParagraphStart(block);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      body += "{";
      body += format.fontWeight() >= QFont::Bold ? "\\b" : "\\b0";
      body += "\\fs" + QByteArray::number(qRound(format.fontPointSize() * 2));
      body += "\\cf" + QByteArray::number(ColourIndex(colours, format.foreground().color())) + ' ';
      AppendEscaped(body, fragment.text());
      body += "}";
    }
    // The last paragraph has no mark of its own, as in the control.
    if (block.next().isValid()) body += "\\par\n";
  }
  QByteArray out = "{\\rtf1\\ansi\\deff0\\uc1\n{\\fonttbl{\\f0\\fswiss\\fcharset0 ";
  AppendEscaped(out, fontName);
  out += ";}}\n{\\colortbl ;";
  for (const QColor& colour : colours)
    out += "\\red" + QByteArray::number(colour.red()) + "\\green" + QByteArray::number(colour.green()) + "\\blue" +
           QByteArray::number(colour.blue()) + ';';
  out += "}\n\\f0 " + body + "}\n";
  return out;
}
