#include "viewer/DlgDicomHeader.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <bit>
#include <charconv>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "app/UiPrompts.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "download/TextLookup.h"
#include "platform/ByteOrder.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "viewer/DlgSequence.h"
#include "viewer/ElementList.h"
#include "viewer/ListColor.h"

namespace {

constexpr ElementColumnWidths kColumnWidths = {60, 60, 230, 40, 80, 250};
const wchar_t* const kTabTitles[] = {L"All", L"Patient", L"Study / Series", L"Physician", L"Image"};
constexpr size_t kNameWidth = 48;

bool OneOf(uint16_t element, std::initializer_list<uint16_t> elements) {
  for (uint16_t e : elements)
    if (e == element) return true;
  return false;
}

std::wstring WithBlanksForCarets(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'^') c = L' ';
  return text;
}

void Append(std::u16string& text, std::string_view ascii) { text.append(ascii.begin(), ascii.end()); }

// Wide text as UTF-16: a character above U+FFFF as a surrogate pair.
void Append(std::u16string& text, std::wstring_view wide) {
  for (wchar_t c : wide) {
    const auto code = static_cast<uint32_t>(c);
    if (code > 0xFFFF && code <= 0x10FFFF) {
      text.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      text.push_back(code > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(code));
    }
  }
}

void AppendHex4(std::u16string& text, uint16_t value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  const char16_t digits[4] = {kDigits[value >> 12], kDigits[(value >> 8) & 0xF], kDigits[(value >> 4) & 0xF],
                              kDigits[value & 0xF]};
  text.append(digits, 4);
}

// A number as printf writes it: integers as "%d"/"%u", floating point as "%f"; "C" locale.
template <typename T>
void AppendNumber(std::u16string& text, T value) {
  char buffer[400];
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<T>)
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  else
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
  Append(text, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

// "Value: " and every value of `size` bytes, each followed by a blank. The count comes from
// the bytes the element holds.
template <typename Read>
void AppendValues(std::u16string& text, const CDicomTag& element, size_t size, Read read) {
  Append(text, "Value: ");
  const uint8_t* values = element.m_Data.m_Bytes.get();
  const size_t count = element.StoredLength() / size;
  for (size_t i = 0; i < count; ++i) {
    AppendNumber(text, read(values + i * size));
    text.push_back(u' ');
  }
}

float Float32At(const uint8_t* p) {
  const uint32_t bits = LoadLE32(p);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

double Float64At(const uint8_t* p) {
  const uint64_t bits = LoadLE64(p);
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// The two letters of a VR as one number, for a switch; 0 for any other text.
constexpr uint32_t VrCode(const wchar_t* vr) { return static_cast<uint32_t>(vr[0]) << 16 | static_cast<uint32_t>(vr[1]); }

uint32_t VrCode(const std::wstring& vr) { return vr.size() == 2 ? VrCode(vr.c_str()) : 0; }

void AppendValuePart(std::u16string& text, const CDicomTag& element, const std::wstring& characterSet) {
  const uint8_t* values = element.m_Data.m_Bytes.get();
  switch (VrCode(element.GetEffectiveVR())) {
    case VrCode(L"OW"): {
      Append(text, "Value: ");
      const uint32_t shown = std::min<uint32_t>(element.StoredLength(), 4);
      for (uint32_t i = 0; i < shown; ++i) {
        if (i) text.push_back(u',');
        char buffer[4];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, values[i], 16).ptr;
        Append(text, std::string_view(buffer, static_cast<size_t>(end - buffer)));
      }
      return;
    }
    case VrCode(L"US"):
      return AppendValues(text, element, 2, [](const uint8_t* p) { return static_cast<int>(LoadLE16(p)); });
    case VrCode(L"SS"):
      return AppendValues(text, element, 2,
                          [](const uint8_t* p) { return static_cast<int>(static_cast<int16_t>(LoadLE16(p))); });
    case VrCode(L"UL"): return AppendValues(text, element, 4, [](const uint8_t* p) { return LoadLE32(p); });
    case VrCode(L"SL"):
      return AppendValues(text, element, 4, [](const uint8_t* p) { return static_cast<int32_t>(LoadLE32(p)); });
    case VrCode(L"FL"):
    case VrCode(L"OF"):
      return AppendValues(text, element, 4, [](const uint8_t* p) { return static_cast<double>(Float32At(p)); });
    case VrCode(L"FD"): return AppendValues(text, element, 8, Float64At);
    default: {
      const std::wstring value = element.GetValueText(characterSet);
      if (value.empty()) return;
      Append(text, "Value: ");
      Append(text, value);
    }
  }
}

void AppendElementLine(std::u16string& text, const CDicomTag& element, int depth, const std::wstring& characterSet) {
  text.append(static_cast<size_t>(depth), u'\t');
  text.push_back(u'(');
  AppendHex4(text, element.m_Group);
  text.push_back(u',');
  AppendHex4(text, element.m_Element);
  Append(text, ")\t");
  if (element.m_Group != kItemGroup) {
    // The name the reader stored, without a copy; the dictionary's only for an element without.
    const std::wstring looked = element.m_Name.empty() ? element.GetName() : std::wstring();
    std::wstring_view name = element.m_Name.empty() ? std::wstring_view(looked) : std::wstring_view(element.m_Name);
    if (name.empty()) name = L"<Unknown Tag>";
    if (name.size() >= kNameWidth) {
      Append(text, name.substr(0, kNameWidth - 3));
      Append(text, "...");
    } else {
      Append(text, name);
      text.append(kNameWidth - name.size(), u' ');
    }
    Append(text, "\tVR: ");
    Append(text, element.GetEffectiveVR());
    Append(text, "\tLength: ");
    if (element.GetLength() == kUndefinedLength)
      Append(text, "FFFFFFFF");
    else
      AppendNumber(text, element.GetLength());
    Append(text, "\t ");
    if (element.StoredLength() != 0) AppendValuePart(text, element, characterSet);
  }
  Append(text, "\r\n");
}

std::string LittleEndianBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The code units as UTF-16 little endian; false when the file took fewer bytes.
bool WriteLittleEndian(const std::u16string& text, FILE* file) {
  if constexpr (std::endian::native == std::endian::little)
    return fwrite(text.data(), sizeof(char16_t), text.size(), file) == text.size();
  const std::string bytes = LittleEndianBytes(text);
  return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Opens the file anew: one that is there, read-only or not, is deleted first (a link is
// removed, not followed). Null when it cannot be created.
FILE* CreateFileAnew(const std::wstring& path) {
  const std::string native = Utf8FromWide(path);
  struct stat info {};
  if (lstat(native.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) chmod(native.c_str(), (info.st_mode & 07777) | S_IWUSR);
    unlink(native.c_str());
  }
  return fopen(native.c_str(), "wb");
}

}  // namespace

CDlgDicomHeader::CDlgDicomHeader(CDicomHeader* dataSet)
    : TemplateDialog(DicomHeaderDialogTemplate(), nullptr), m_pDataSet(dataSet) {
  ConnectControls();
}

CDlgDicomHeader::CDlgDicomHeader(SeriesRecord* series, QWidget* parent)
    : TemplateDialog(DicomHeaderDialogTemplate(), parent), m_pSeries(series) {
  if (series) m_pDataSet = series->GetCurrentImage();
  ConnectControls();
}

void CDlgDicomHeader::ConnectControls() {
  m_List = Control<CListColor>(kIdElementList);
  m_List->m_CustomDraw = [this](const QModelIndex& cell, QStyleOptionViewItem& option) {
    OnListCustomDraw(cell, option);
  };
  connect(m_List, &QAbstractItemView::doubleClicked, this, &CDlgDicomHeader::OnListDblClk);
  connect(Control<QCheckBox>(kIdHideZeroLength), &QCheckBox::clicked, this, &CDlgDicomHeader::OnFilterChanged);
  connect(Control<QCheckBox>(kIdHidePrivate), &QCheckBox::clicked, this, &CDlgDicomHeader::OnFilterChanged);
  connect(Control<QPushButton>(kIdExportToTextFile), &QPushButton::clicked, this, &CDlgDicomHeader::OnExportToTextFile);
  connect(Control<QPushButton>(2), &QPushButton::clicked, this, &QDialog::reject);
}

bool CDlgDicomHeader::OnInitDialog() {
  auto* tabs = Control<QTabBar>(kIdHeaderTabs);
  for (const wchar_t* title : kTabTitles) tabs->addTab(QString::fromStdWString(TranslateText(title)));
  tabs->setCurrentIndex(0);
  connect(tabs, &QTabBar::currentChanged, this, &CDlgDicomHeader::OnTabSelChange);
  m_Model = SetUpElementList(*m_List, kColumnWidths);
  m_List->horizontalHeader()->setSectionsClickable(false);
  m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (!m_pDataSet) return true;

  FillList();
  const std::wstring description = m_pSeries && m_pSeries->GetCurrentImage()
                                       ? m_pSeries->GetCurrentImage()->GetSeriesDescription()
                                       : std::wstring();
  setWindowTitle(QString::fromStdWString(WithBlanksForCarets(m_pDataSet->GetPatientName()) + L" (" + description + L")"));
  auto* size = Control<QLabel>(kIdFileSize);
  size->clear();
  size->hide();
  m_List->setFocus();
  return false;
}

bool CDlgDicomHeader::ShownUnderTab(int tab, uint16_t group, uint16_t element) {
  if (tab == 0) return true;
  if (element == 0x0000 || element == 0x0001) return false;
  switch (tab) {
    case 1: return (group == 0x0008 && element == 0x0050) || group == 0x0010;
    case 2:
      if (group == 0x0008) return OneOf(element, {0x0020, 0x0021, 0x0030, 0x0031, 0x1030, 0x103E});
      if (group == 0x0020) return OneOf(element, {0x000D, 0x000E, 0x0010, 0x0011, 0x0012, 0x1070});
      return group == 0x0032 && OneOf(element, {0x000A, 0x000C, 0x0012, 0x0032, 0x0033, 0x0034, 0x0035, 0x1000,
                                                0x1001, 0x1010, 0x1011, 0x1020, 0x1021, 0x1030, 0x1040, 0x1041,
                                                0x1050, 0x1051, 0x1055, 0x4000});
    case 3:
      if (group == 0x0008) return OneOf(element, {0x0090, 0x0092, 0x0094, 0x1048, 0x1050, 0x1060, 0x1070});
      return group == 0x0032 && element == 0x1032;
    case 4:
      if (group == 0x0008) return OneOf(element, {0x0008, 0x0018, 0x0023, 0x0033});
      return (group == 0x0020 && element == 0x0013) || group == 0x0028;
    default: return false;
  }
}

void CDlgDicomHeader::FillList() {
  std::vector<const CDicomTag*> rows;
  if (m_pDataSet) {
    rows.reserve(m_pDataSet->m_Tags.size());
    for (const auto& element : m_pDataSet->m_Tags)
      if (ShownUnderTab(m_SelectedTab, element->m_Group, element->m_Element) &&
          PassesElementFilters(*element, m_HideZeroLength, m_HidePrivate))
        rows.push_back(element.get());
  }
  m_Model->SetRows(std::move(rows), m_pDataSet ? m_pDataSet->GetSpecificCharacterSet() : std::wstring());
}

void CDlgDicomHeader::OnTabSelChange() {
  m_SelectedTab = Control<QTabBar>(kIdHeaderTabs)->currentIndex();
  FillList();
  m_List->setFocus();
}

void CDlgDicomHeader::OnFilterChanged() {
  m_HideZeroLength = Control<QCheckBox>(kIdHideZeroLength)->isChecked() ? 1 : 0;
  m_HidePrivate = Control<QCheckBox>(kIdHidePrivate)->isChecked() ? 1 : 0;
  FillList();
  m_List->setFocus();
}

void CDlgDicomHeader::OnListDblClk() {
  uint16_t group = 0, element = 0;
  if (m_pDataSet && SelectedRowTag(*m_List, *m_Model, group, element))
    OpenSequenceDialog(this, m_pDataSet, m_pDataSet->GetSpecificCharacterSet(), m_pDataSet->FindTag(group, element));
}

void CDlgDicomHeader::OnListCustomDraw(const QModelIndex& cell, QStyleOptionViewItem& option) {
  DrawGroupLengthRow(*m_Model, cell, option);
}

void HeaderTextOutput::Spill(bool all) {
  if (!file || (!all && text.size() < kBlockUnits)) return;
  if (!WriteLittleEndian(text, file)) failed = true;
  text.clear();
}

void CDlgDicomHeader::WriteElementsToTextFile(HeaderTextOutput& output,
                                              const std::vector<std::unique_ptr<CDicomTag>>& elements, int depth,
                                              const std::wstring& characterSet) {
  for (const auto& element : elements) {
    AppendElementLine(output.text, *element, depth, characterSet);
    output.Spill(false);
    if (element->m_Children.empty()) continue;
    const std::wstring childSet = ItemCharacterSet(element->m_Children).value_or(characterSet);
    WriteElementsToTextFile(output, element->m_Children, depth + 1, childSet);
  }
}

void CDlgDicomHeader::WriteExport(HeaderTextOutput& output, const CTagArray& dataSet) {
  output.text.push_back(u'\uFEFF');  // the byte-order mark, FF FE once written
  WriteElementsToTextFile(output, dataSet.m_Tags, 0, ItemCharacterSet(dataSet.m_Tags).value_or(std::wstring()));
  output.Spill(true);
}

std::string CDlgDicomHeader::ExportText(const CTagArray& dataSet) {
  HeaderTextOutput output;
  WriteExport(output, dataSet);
  return LittleEndianBytes(output.text);
}

std::wstring CDlgDicomHeader::ExportFileName(const CTagArray& dataSet) {
  std::wstring name = WithBlanksForCarets(dataSet.GetPatientName() + L" (" + dataSet.GetPatientID() + L").txt");
  for (wchar_t& c : name)
    if (c == L'/' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = L'-';
  return name;
}

void CDlgDicomHeader::OnExportToTextFile() {
  if (!m_pDataSet) return;
  const std::optional<std::wstring> path =
      g_UiPrompts.chooseTextFileToSave ? g_UiPrompts.chooseTextFileToSave(this, DesktopFolder(), ExportFileName(*m_pDataSet))
                                       : std::nullopt;
  if (!path) return;
  HeaderTextOutput output;
  output.file = CreateFileAnew(*path);
  if (output.file) {
    output.text.reserve(HeaderTextOutput::kBlockUnits + 4096);
    WriteExport(output, *m_pDataSet);
    if (fclose(output.file) != 0) output.failed = true;
  }
  if (!output.file || output.failed)
    ShowMessage(this, TranslateText(L"The file could not be created"), MessageIcon::Error);
}
