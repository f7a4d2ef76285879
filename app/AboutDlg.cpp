/*
 * Builds the About dialog from its template and fills it in two steps. The constructor looks up
 * the credits box and the two link labels by control id, sets the 32 x 32 application icon and the
 * credits text, and wires button 1 to accept. OnInitDialog then writes the bitness text, turns the
 * mail and web addresses into links and gives the OK button the focus.
 */
#include "app/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/AppImages.h"
#include "app/EditDisabled.h"

const wchar_t* const kProjectWebAddress = L"https://tessavo.example.org/";
const wchar_t* const kProjectMailAddress = L"support@tessavo.example.org";

namespace {

const wchar_t* const kCredits =
    L"Tessavo is built with Qt 6, OpenSSL, zlib and minizip, libjpeg (as built by GDCM), "
    L"OpenJPEG, CharLS and oneTBB. Thanks to their authors.\n"
    L"The DICOM test objects come from pydicom; DCMTK and GDCM served as test peers.";

void SetLink(QLabel* link, const QString& target, const QString& text) {
  // Both target and text are HTML-escaped before going into the anchor, so characters such as & or
  // < in an address cannot break the rich-text markup.
  link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
  link->setToolTip(target);
  // Resizing to the new text is what fits a Link control to its text once its target is set.
  link->adjustSize();
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : TemplateDialog(AboutDialogTemplate(), parent) {
  m_Credits = Control<MCEditDisabled>(kIdCredits);
  m_WebLink = Control<QLabel>(kIdWebLink);
  m_MailLink = Control<QLabel>(kIdMailLink);
  Control<QLabel>(kIconApp)->setPixmap(LoadIconResource(kIconApp).pixmap(32, 32));
  m_Credits->setPlainText(QString::fromWCharArray(kCredits));
  connect(Control<QPushButton>(1), &QPushButton::clicked, this, &QDialog::accept);
}

bool CAboutDlg::OnInitDialog() {
  Control<QLabel>(kIdBitness)->setText(QStringLiteral("(64 bit)"));
  const QString mail = QString::fromWCharArray(kProjectMailAddress);
  // The mail link's target gets a mailto: prefix, while its shown text stays the bare address.
  SetLink(m_MailLink, QStringLiteral("mailto:%1").arg(mail), mail);
  const QString web = QString::fromWCharArray(kProjectWebAddress);
  SetLink(m_WebLink, web, web);
  Control<QPushButton>(1)->setFocus();
  return false;
}
