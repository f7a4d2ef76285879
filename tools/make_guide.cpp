// make_guide <source.md> <out.pdf>: typesets the user guide's text with Qt itself (the
// Markdown reader of QTextDocument and QPdfWriter) into an A4 PDF. Run at build time.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_guide <source.md> <out.pdf>\n");
    return 2;
  }
  // No display is needed to typeset.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "make_guide: cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument document;
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPointSize(11);
  document.setDefaultFont(font);
  document.setMarkdown(QString::fromUtf8(source.readAll()));

  const QString out = QString::fromLocal8Bit(argv[2]);
  {
    QPdfWriter writer(out);
    writer.setTitle(QStringLiteral("Tessavo User Guide"));
    writer.setCreator(QStringLiteral("Tessavo"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                     QPageLayout::Millimeter));
    document.print(&writer);
  }
  if (QFile(out).size() <= 0) {
    std::fprintf(stderr, "make_guide: nothing written to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
