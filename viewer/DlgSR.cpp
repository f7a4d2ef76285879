#include "viewer/DlgSR.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

#include "dicom/DateTimeText.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "platform/Text.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/RtfWriter.h"

namespace {

// Line spacing of every paragraph: 1.25 lines.
constexpr int kLineHeightPercent = 125;

QTextCharFormat MakeFormat(bool bold, double points, const QColor& colour) {
  QTextCharFormat format;
  format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  format.setFontPointSize(points);
  format.setForeground(colour);
  return format;
}

// The date and the time of a DICOM DA and TM pair, joined by ", " when both are there; each
// isolated in its direction (a text that is no date comes as it is).
std::wstring DateAndTime(const std::wstring& date, const std::wstring& time) {
  std::wstring text = date.empty() ? std::wstring() : IsolateDirectionControls(FormatDicomDate(date));
  if (!time.empty()) text += (text.empty() ? L"" : L", ") + IsolateDirectionControls(FormatDicomTime(time));
  return text;
}

// "(first, second)", either alone when the other is empty.
std::wstring Pair(const std::wstring& first, const std::wstring& second) {
  if (first.empty() || second.empty()) return L"(" + first + second + L")";
  return L"(" + first + L", " + second + L")";
}

const CDicomTag* ItemOf(const CDicomTag* sequence, size_t k) {
  return sequence && k < sequence->m_Children.size() ? sequence->m_Children[k].get() : nullptr;
}

const CDicomTag* Child(const CDicomTag* item, uint16_t group, uint16_t element) {
  return item ? item->FindChild(group, element) : nullptr;
}

// A text as one insert into the document takes it: UTF-16, each line break (CR LF, CR or LF)
// a paragraph break "\n". Written in one pass into one buffer: a report's text may be
// megabytes, and QString's own conversion from UTF-32 is a good deal slower.
QString DocumentLines(const std::wstring& indentation, const std::wstring& text) {
  const size_t lineFeeds = static_cast<size_t>(std::count(text.begin(), text.end(), L'\n'));
  QString lines;
  // Room for every character as a surrogate pair; what is not written is never touched.
  lines.resize(static_cast<qsizetype>(2 * (text.size() + lineFeeds * indentation.size())));
  char16_t* const begin = reinterpret_cast<char16_t*>(lines.data());
  char16_t* out = begin;
  const std::wstring_view whole(text);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    out = WriteUtf16(whole.substr(start, i - start), out);
    *out++ = u'\n';
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    // A carriage return alone breaks the line too, but only a line feed brings the indentation.
    if (text[i] == L'\n') out = WriteUtf16(indentation, out);
    start = i + 1;
  }
  out = WriteUtf16(whole.substr(start), out);
  lines.truncate(out - begin);
  return lines;
}

}  // namespace

CDlgSR::CDlgSR(SeriesRecord* series, QWidget* owner)
    : TemplateDialog(StructuredReportDialogTemplate(), owner), m_pSeries(series), m_pOwner(owner ? owner : this) {
  m_RichEdit = Control<QTextEdit>(kIdReportText);
  connect(Control<QPushButton>(kIdCopyToClipboard), &QPushButton::clicked, this, &CDlgSR::OnCopyToClipboard);
  connect(Control<QPushButton>(kIdViewFileContents), &QPushButton::clicked, this, &CDlgSR::OnViewHeader);
  connect(Control<QPushButton>(2), &QPushButton::clicked, this, &QDialog::reject);
  // The tab stops of a rich edit control: every half inch.
  m_RichEdit->setTabStopDistance(logicalDpiX() / 2.0);
}

CDicomFile* CDlgSR::ReportImage() const {
  CDicomFile* image = m_pSeries ? m_pSeries->GetCurrentImage() : nullptr;
  return image && image->GetModality() == L"SR" ? image : nullptr;
}

int CDlgSR::exec() {
  if (!ReportImage()) return -1;
  return TemplateDialog::exec();
}

bool CDlgSR::OnInitDialog() {
  const CDicomFile* report = ReportImage();
  if (!report) return true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_CharacterSet = report->GetSpecificCharacterSet();
  // The text is built in a document of its own and then handed to the control, which lays
  // out what it shows at once and the rest while the window already answers; built in the
  // control's document, the whole text would be laid out (twice) before the window shows.
  auto* document = new QTextDocument(m_RichEdit);
  document->setDefaultFont(m_RichEdit->document()->defaultFont());
  document->setDefaultTextOption(m_RichEdit->document()->defaultTextOption());
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  m_Cursor = &cursor;
  SetParagraphAlignment(Qt::AlignLeft);
  AddPatientSection(*report);
  AddStudySection(*report);
  AddReportSection(*report);
  AddTitle(*report);
  if (const CDicomTag* content = report->FindTag(0x0040, 0xA730)) {
    for (const auto& item : content->m_Children) {
      AddContentItem(*item, std::wstring(), 0);
      NewLine();
    }
  }
  m_Cursor = nullptr;
  m_RichEdit->setDocument(document);
  m_RichEdit->setTextCursor(QTextCursor(document));
  QApplication::restoreOverrideCursor();
  return true;
}

void CDlgSR::UseFormat(TextFormat format) {
  static const QTextCharFormat kFormats[] = {
      MakeFormat(true, 10, QColor(0, 0, 255)),   // section heading
      MakeFormat(true, 9, QColor(0, 0, 0)),      // label, concept name
      MakeFormat(false, 9, QColor(0, 0, 0)),     // value
      MakeFormat(true, 14, QColor(96, 0, 192)),  // document title
  };
  m_Cursor->setCharFormat(kFormats[static_cast<int>(format)]);
}

void CDlgSR::SetParagraphAlignment(Qt::Alignment alignment) {
  QTextBlockFormat paragraph;
  paragraph.setAlignment(alignment);
  paragraph.setLineHeight(kLineHeightPercent, QTextBlockFormat::ProportionalHeight);
  m_Cursor->setBlockFormat(paragraph);
}

void CDlgSR::NewLine() { m_Cursor->insertBlock(); }

void CDlgSR::Insert(const std::wstring& text) { m_Cursor->insertText(QString::fromStdWString(text)); }

void CDlgSR::AppendText(const std::wstring& indentation, const std::wstring& text) {
  // One insert for the whole text, its line breaks as the document's paragraph breaks: an
  // insert per line would cost a cursor update each.
  m_Cursor->insertText(DocumentLines(indentation, text));
}

void CDlgSR::Heading(const std::wstring& text) {
  UseFormat(TextFormat::Heading);
  Insert(text);
  NewLine();
}

void CDlgSR::LabelLine(const std::wstring& label, const std::wstring& value) {
  UseFormat(TextFormat::Label);
  Insert(label);
  UseFormat(TextFormat::Value);
  AppendText(std::wstring(), IsolateDirectionControls(value));
  NewLine();
}

void CDlgSR::AddPatientSection(const CDicomFile& report) {
  Heading(L"PATIENT INFORMATION");
  LabelLine(L"Patient Name: ", report.GetPatientName(kWholeValue));
  if (const std::wstring id = report.GetPatientID(kWholeValue); !id.empty()) LabelLine(L"Patient ID: ", id);
  if (const std::wstring birth = report.GetPatientBirthDate(kWholeValue); !birth.empty())
    LabelLine(L"Birth Date: ", FormatDicomDate(birth));
  if (const std::wstring sex = report.GetPatientSex(); !sex.empty()) LabelLine(L"Sex: ", sex);
  NewLine();
}

void CDlgSR::AddStudySection(const CDicomFile& report) {
  Heading(L"STUDY INFORMATION");
  const auto lineIfAny = [this](const wchar_t* label, const std::wstring& value) {
    if (!value.empty()) LabelLine(label, value);
  };
  lineIfAny(L"Study Instance UID: ", report.GetStudyInstanceUID());
  lineIfAny(L"Study Description: ", report.GetStudyDescription(kWholeValue));
  lineIfAny(L"Study ID: ", report.GetStudyID());
  lineIfAny(L"Accession Number: ", report.GetAccessionNumber());
  if (const std::wstring date = report.GetStudyDate(kWholeValue); !date.empty())
    LabelLine(L"Study Date: ", DateAndTime(date, report.GetStudyTime()));
  else if (const std::wstring created = report.GetInstanceCreationDate(); !created.empty())
    LabelLine(L"Creation Date: ", DateAndTime(created, report.GetInstanceCreationTime()));
  lineIfAny(L"Series Description: ", report.GetSeriesDescription(kWholeValue));
  lineIfAny(L"Protocol: ", report.GetProtocolName());
  const std::wstring model = report.GetManufacturerModelName(), manufacturer = report.GetManufacturer();
  if (!model.empty() && !manufacturer.empty())
    LabelLine(L"Model / Manufacturer: ", IsolateDirectionControls(model) + L" / " + IsolateDirectionControls(manufacturer));
  else if (!model.empty())
    LabelLine(L"Model: ", model);
  else
    lineIfAny(L"Manufacturer: ", manufacturer);
  lineIfAny(L"Institution: ", report.GetInstitutionName());
  lineIfAny(L"Referring Physician: ", report.GetReferringPhysicianName());
  NewLine();
}

void CDlgSR::AddReportSection(const CDicomFile& report) {
  Heading(L"STRUCTURED REPORT INFORMATION");
  LabelLine(L"Completion Flag: ", report.GetCompletionFlag());
  LabelLine(L"Verification Flag: ", report.GetVerificationFlag());
  NewLine();
  NewLine();
}

void CDlgSR::AddTitle(const CDicomFile& report) {
  SetParagraphAlignment(Qt::AlignHCenter);
  UseFormat(TextFormat::Title);
  Insert(IsolateDirectionControls(report.GetConceptNameCodeMeaning()));
  NewLine();
  NewLine();
}

std::wstring CDlgSR::Text(const CDicomTag* element) const {
  if (!element) return {};
  std::wstring text = element->GetFullValueText(m_CharacterSet, kWholeValue);
  TrimWhiteInPlace(text);
  return text;
}

std::wstring CDlgSR::Shown(const CDicomTag* element) const { return IsolateDirectionControls(Text(element)); }

void CDlgSR::AddContentItem(const CDicomTag& item, const std::wstring& indentation, int depth) {
  if (depth >= kMaximumContentDepth) return;
  SetParagraphAlignment(Qt::AlignLeft);
  if (const CDicomTag* names = item.FindChild(0x0040, 0xA043)) {
    for (size_t k = 0; k < names->m_Children.size(); ++k) {
      if (const CDicomTag* meaning = names->m_Children[k]->FindChild(0x0008, 0x0104)) {
        UseFormat(TextFormat::Label);
        Insert(indentation);
        Insert(Shown(meaning));
      }
      UseFormat(TextFormat::Value);
      AddItemValue(item, k, indentation);
      NewLine();
    }
  }
  if (const CDicomTag* children = item.FindChild(0x0040, 0xA730))
    for (const auto& child : children->m_Children) AddContentItem(*child, indentation + L"\t", depth + 1);
}

// The value after the k-th concept name: the first of the value elements the item holds
// decides, even when what it should give is missing.
void CDlgSR::AddItemValue(const CDicomTag& item, size_t k, const std::wstring& indentation) {
  const auto has = [&](uint16_t group, uint16_t element) { return item.FindChild(group, element); };
  const auto value = [&](const std::wstring& text) {
    Insert(L": ");
    AppendText(indentation, text);
  };
  if (const CDicomTag* codes = has(0x0040, 0xA168)) {
    if (const CDicomTag* meaning = Child(ItemOf(codes, k), 0x0008, 0x0104)) value(Shown(meaning));
  } else if (const CDicomTag* measured = has(0x0040, 0xA300)) {
    const CDicomTag* measurement = ItemOf(measured, k);
    const CDicomTag* number = Child(measurement, 0x0040, 0xA30A);
    if (!number) return;
    value(Shown(number));
    const CDicomTag* units = ItemOf(Child(measurement, 0x0040, 0x08EA), 0);
    if (const CDicomTag* code = Child(units, 0x0008, 0x0100))
      AppendText(indentation, L" " + Shown(code));
    else if (const CDicomTag* meaning = Child(units, 0x0008, 0x0104))
      AppendText(indentation, L" " + Shown(meaning));
  } else if (const CDicomTag* references = has(0x0008, 0x1199)) {
    const CDicomTag* reference = ItemOf(references, k);
    const CDicomTag* sopClass = Child(reference, 0x0008, 0x1150);
    const CDicomTag* instance = Child(reference, 0x0008, 0x1155);
    if (sopClass) value(Shown(sopClass) + L"  " + Shown(instance));
    else if (instance) value(Shown(instance));
  } else if (const CDicomTag* dateTime = has(0x0040, 0xA120)) {
    const std::wstring text = Text(dateTime);
    Insert(L": " + DateAndTime(text.substr(0, 8), text.size() > 8 ? text.substr(8) : std::wstring()));
  } else if (const CDicomTag* date = has(0x0040, 0xA121)) {
    Insert(L": " + IsolateDirectionControls(FormatDicomDate(Text(date))));
  } else if (const CDicomTag* time = has(0x0040, 0xA122)) {
    Insert(L": " + IsolateDirectionControls(FormatDicomTime(Text(time))));
  } else if (const CDicomTag* name = has(0x0040, 0xA123)) {
    value(Shown(name));
  } else if (const CDicomTag* uid = has(0x0040, 0xA124)) {
    value(Shown(uid));
  } else if (const CDicomTag* text = has(0x0040, 0xA160)) {
    value(Shown(text));
  } else if (has(0x0040, 0xA130) || has(0x0040, 0xA138)) {
    value(Pair(Shown(has(0x0040, 0xA130)), Shown(has(0x0040, 0xA138))));
  } else if (has(0x0070, 0x0022) || has(0x0070, 0x0023)) {
    value(Pair(Shown(has(0x0070, 0x0023)), Shown(has(0x0070, 0x0022))));
  }
}

// Made from the whole document, so the control's cursor is never moved: selecting all would
// scroll the view to the report's end.
void CDlgSR::OnCopyToClipboard() {
  auto* copy = new QMimeData;
  copy->setText(m_RichEdit->document()->toPlainText());
  copy->setData(QStringLiteral("text/rtf"), DocumentToRtf(*m_RichEdit->document(), m_RichEdit->font().family()));
  QApplication::clipboard()->setMimeData(copy);
}

void CDlgSR::OnViewHeader() {
  CDlgDicomHeader header(m_pSeries, m_pOwner);
  header.exec();
}
