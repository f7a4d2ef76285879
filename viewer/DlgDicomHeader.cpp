/*
 * Builds the element list of the header dialog and writes the text export of a data set. The list
 * is refilled by FillList whenever the tab or a filter changes; the model receives only pointers
 * to top-level elements and the data set's character set. The export walks the element tree
 * recursively: WriteExport adds the byte-order mark, WriteElementsToTextFile emits one line per
 * element through AppendElementLine and AppendValuePart, and HeaderTextOutput collects UTF-16 code
 * units. With a file, that output spills full blocks after each line. Without one, ExportText
 * keeps everything in memory and turns it into little-endian bytes.
 */
#include "viewer/DlgDicomHeader.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "app/UiPrompts.h"
#include "dicom/DicomFile.h"
#include "dicom/ShownText.h"
#include "download/SeriesList.h"
#include "download/TextLookup.h"
#include "platform/ByteOrder.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "viewer/DlgSequence.h"
#include "viewer/ElementList.h"
#include "app/ListColor.h"

namespace {

// The six widths handed to SetUpElementList, one per list column.
constexpr ElementColumnWidths kColumnWidths = {60, 60, 230, 40, 80, 250};
// The order fixes the tab indexes that ShownUnderTab tests: 0 All, 1 Patient, 2 Study / Series, 3
// Physician, 4 Image.
const wchar_t* const kTabTitles[] = {L"All", L"Patient", L"Study / Series", L"Physician", L"Image"};
// Names shorter than this are padded with blanks to exactly this many units; longer ones are cut
// to 45 units plus "...". For example, a 50-unit name becomes 45 + 3 = 48 units, so the column
// stays aligned.
constexpr size_t kNameWidth = 48;

bool OneOf(uint16_t element, std::initializer_list<uint16_t> elements) {
  for (uint16_t e : elements)
    if (e == element) return true;
  return false;
}

using namespace std::string_view_literals;

// ASCII text, one code unit per character.
void Append(HeaderTextOutput& out, std::string_view ascii) {
  // The pointer from Room is valid only until the next Room call, because MakeRoom may reallocate
  // or spill; Advance must receive the end of this same run.
  char16_t* at = out.Room(ascii.size());
  // Going through unsigned char keeps each byte's value rather than sign-extending it into the
  // code unit.
  for (char c : ascii) *at++ = static_cast<unsigned char>(c);
  out.Advance(at);
}

// Wide text as UTF-16.
void Append(HeaderTextOutput& out, std::wstring_view wide) { out.Advance(WriteUtf16(wide, out.Room(2 * wide.size()))); }

void AppendRepeated(HeaderTextOutput& out, char16_t unit, size_t count) {
  out.Advance(std::fill_n(out.Room(count), count, unit));
}

// Four uppercase hex digits, most significant first, with leading zeros: 0x7FE0 gives "7FE0" and
// 0x0008 gives "0008".
void AppendHex4(HeaderTextOutput& out, uint16_t value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  char16_t* at = out.Room(4);
  for (int shift = 12; shift >= 0; shift -= 4) *at++ = kDigits[(value >> shift) & 0xF];
  out.Advance(at);
}

// A number as printf writes it: integers as "%d"/"%u", floating point as "%f"; "C" locale.
template <typename T>
void AppendNumber(HeaderTextOutput& out, T value) {
  // The largest double in fixed notation with six decimals needs about 316 characters, so 400
  // holds any value of the types used here.
  char buffer[400];
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<T>)
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  else
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
  Append(out, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

// "Value: " and every value of `size` bytes, each followed by a blank. The count comes from
// the bytes the element holds.
template <typename Read>
void AppendValues(HeaderTextOutput& out, const CDicomTag& element, size_t size, Read read) {
  // The count rounds down, so a trailing partial value is not shown: 7 stored bytes read as 2-byte
  // values give 3 numbers.
  out.Append(u"Value: "sv);
  const uint8_t* values = element.m_Data.m_Bytes.get();
  const size_t count = element.StoredLength() / size;
  for (size_t i = 0; i < count; ++i) {
    AppendNumber(out, read(values + i * size));
    out.Append(u" "sv);
  }
}

// The two letters of a VR as one number, for a switch; 0 for any other text.
constexpr uint32_t VrCode(const wchar_t* vr) {
  // Packs the first two characters into one 32-bit key, high then low; being constexpr, it can
  // serve as a case label. Its argument must hold at least two characters.
  return static_cast<uint32_t>(vr[0]) << 16 | static_cast<uint32_t>(vr[1]);
}

// Only a VR of exactly two characters gets a key; any other length yields 0, which matches no case
// and falls to the default text.
uint32_t VrCode(const std::wstring& vr) { return vr.size() == 2 ? VrCode(vr.c_str()) : 0; }

void AppendValuePart(HeaderTextOutput& out, const CDicomTag& element, const std::wstring& characterSet) {
  const uint8_t* values = element.m_Data.m_Bytes.get();
  switch (VrCode(element.GetEffectiveVR())) {
    // OW shows at most its first four bytes, each in lowercase hex without leading zeros and
    // separated by commas, so bytes 0A 00 appear as "a,0".
    case VrCode(L"OW"): {
      out.Append(u"Value: "sv);
      const uint32_t shown = std::min<uint32_t>(element.StoredLength(), 4);
      for (uint32_t i = 0; i < shown; ++i) {
        if (i) out.Append(u","sv);
        char buffer[4];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, values[i], 16).ptr;
        Append(out, std::string_view(buffer, static_cast<size_t>(end - buffer)));
      }
      return;
    }
    case VrCode(L"US"):
      return AppendValues(out, element, 2, [](const uint8_t* p) { return static_cast<int>(LoadLE16(p)); });
    // Reinterpreting as int16_t before widening makes 0xFFFF print as -1, not 65535.
    case VrCode(L"SS"):
      return AppendValues(out, element, 2,
                          [](const uint8_t* p) { return static_cast<int>(static_cast<int16_t>(LoadLE16(p))); });
    case VrCode(L"UL"): return AppendValues(out, element, 4, [](const uint8_t* p) { return LoadLE32(p); });
    case VrCode(L"SL"):
      return AppendValues(out, element, 4, [](const uint8_t* p) { return static_cast<int32_t>(LoadLE32(p)); });
    // Single-precision values are widened to double so they print through the same six-decimal
    // fixed format as FD.
    case VrCode(L"FL"):
    case VrCode(L"OF"):
      return AppendValues(out, element, 4, [](const uint8_t* p) { return static_cast<double>(LoadFloat32(p)); });
    case VrCode(L"FD"): return AppendValues(out, element, 8, [](const uint8_t* p) { return LoadFloat64(p); });
    // Other VRs show their decoded text; an empty text writes nothing at all, not even the "Value:
    // " label.
    default: {
      const std::wstring value = element.GetValueText(characterSet, kWholeValue);
      if (value.empty()) return;
      out.Append(u"Value: "sv);
      Append(out, value);
    }
  }
}

// Writes one line: one tab per depth level, then "(gggg,eeee)" and a tab. Elements other than item
// tags continue with the padded name, VR, length and value. Item elements get only their tag.
// Every line ends in CR LF.
void AppendElementLine(HeaderTextOutput& out, const CDicomTag& element, int depth, const std::wstring& characterSet) {
  AppendRepeated(out, u'\t', static_cast<size_t>(depth));
  out.Append(u"("sv);
  AppendHex4(out, element.m_Group);
  out.Append(u","sv);
  AppendHex4(out, element.m_Element);
  out.Append(u")\t"sv);
  if (element.m_Group != kItemGroup) {
    // The name the reader stored, without a copy; the dictionary's only for an element without.
    const std::wstring looked = element.m_Name.empty() ? element.GetName() : std::wstring();
    std::wstring_view name = element.m_Name.empty() ? std::wstring_view(looked) : std::wstring_view(element.m_Name);
    // With neither a stored nor a dictionary name, this placeholder fills the padded name column.
    if (name.empty()) name = L"<Unknown Tag>";
    if (name.size() >= kNameWidth) {
      Append(out, name.substr(0, kNameWidth - 3));
      out.Append(u"..."sv);
    } else {
      Append(out, name);
      AppendRepeated(out, u' ', kNameWidth - name.size());
    }
    out.Append(u"\tVR: "sv);
    Append(out, element.GetEffectiveVR());
    out.Append(u"\tLength: "sv);
    // The undefined length is written as the text FFFFFFFF; any other length is written as a
    // decimal number.
    if (element.GetLength() == kUndefinedLength)
      out.Append(u"FFFFFFFF"sv);
    else
      AppendNumber(out, element.GetLength());
    out.Append(u"\t "sv);
    // An element with no stored bytes ends its line after "\t ", with no value part.
    if (element.StoredLength() != 0) AppendValuePart(out, element, characterSet);
  }
  out.Append(u"\r\n"sv);
}

// Low byte first for each code unit, so the mark U+FEFF becomes the bytes FF FE.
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
bool WriteLittleEndian(std::u16string_view text, FILE* file) {
  // On a little-endian machine the code units already lie in memory in file order, so they are
  // written directly without building a byte copy.
  if constexpr (std::endian::native == std::endian::little)
    return fwrite(text.data(), sizeof(char16_t), text.size(), file) == text.size();
  const std::string bytes = LittleEndianBytes(text);
  return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Opens the file anew: one that is there, read-only or not, is deleted first (a link is
// removed, not followed). Null when it cannot be created.
FILE* CreateFileAnew(const std::wstring& path) {
  // lstat looks at the path itself, so a symbolic link is unlinked rather than its target being
  // touched. A regular file first gets its owner-write bit added, keeping its other mode bits.
  // Only the result of fopen decides success.
  const std::string native = Utf8FromWide(path);
  struct stat info {};
  if (lstat(native.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) chmod(native.c_str(), (info.st_mode & 07777) | S_IWUSR);
    unlink(native.c_str());
  }
  return fopen(native.c_str(), "wb");
}

}  // namespace

// Leaves m_pSeries null, so OnInitDialog gives an empty series description in the title.
CDlgDicomHeader::CDlgDicomHeader(CDicomHeader* dataSet)
    : TemplateDialog(DicomHeaderDialogTemplate(), nullptr), m_pDataSet(dataSet) {
  ConnectControls();
}

// A null series leaves m_pDataSet null, and the dialog shows an empty list.
CDlgDicomHeader::CDlgDicomHeader(SeriesRecord* series, QWidget* parent)
    : TemplateDialog(DicomHeaderDialogTemplate(), parent), m_pSeries(series) {
  if (series) m_pDataSet = series->GetCurrentImage();
  ConnectControls();
}

// Button 2 closes the dialog through reject; the list's custom drawing is routed to
// OnListCustomDraw.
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

// Tabs, the model and the list's selection mode are set up even without a data set; only then does
// the function stop early, returning true with an empty list.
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
  const CDicomFile* current = m_pSeries ? m_pSeries->GetCurrentImage() : nullptr;
  const std::wstring description =
      current ? ShownAttribute(*current, &CTagArray::GetSeriesDescription, kLongestShownValue) : std::wstring();
  const std::wstring name =
      WithBlanksForCarets(ShownAttribute(*m_pDataSet, &CTagArray::GetPatientName, kLongestShownValue));
  // The title reads "Name (Description)". Under the single-argument constructor the description is
  // empty, giving "Name ()".
  setWindowTitle(QString::fromStdWString(name + L" (" + description + L")"));
  auto* size = Control<QLabel>(kIdFileSize);
  size->clear();
  size->hide();
  m_List->setFocus();
  return false;
}

// Apart from All, no tab shows elements 0000 or 0001 of any group. Patient takes all of group 0010
// plus (0008,0050). Image takes all of group 0028. A tab index above 4 shows nothing.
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

// Rebuilds all rows from scratch; only pointers into the data set's own elements are collected, so
// the data set must outlive the model's rows.
void CDlgDicomHeader::FillList() {
  std::vector<const CDicomTag*> rows;
  if (m_pDataSet) {
    // Every element under "All" without filters: the elements themselves need not be read.
    const bool everything = m_SelectedTab == 0 && !m_HideZeroLength && !m_HidePrivate;
    rows.reserve(m_pDataSet->m_Tags.size());
    for (const auto& element : m_pDataSet->m_Tags)
      if (everything || (ShownUnderTab(m_SelectedTab, element->m_Group, element->m_Element) &&
                         PassesElementFilters(*element, m_HideZeroLength, m_HidePrivate)))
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
  // Stored as 0 or 1 and read by FillList on the next refill.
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

// Writes the text out first when it goes to a file, else grows the buffer.
char16_t* HeaderTextOutput::MakeRoom(size_t units) {
  // With a file, pending text is written out first, which usually frees the buffer. Growth is then
  // at least a doubling and never below two blocks: an empty buffer asked for 10 units grows to
  // 65536.
  if (m_File) Spill(true);
  if (m_Used + units > m_Units.size()) m_Units.resize(std::max({m_Units.size() * 2, m_Used + units, kBlockUnits * 2}));
  return m_Units.data() + m_Used;
}

void HeaderTextOutput::Spill(bool all) {
  // Without a file nothing is ever written, and a partial block goes out only when `all` is set.
  // After a short write the text is still discarded, so later lines keep going and only m_Failed
  // records the failure.
  if (!m_File || m_Used == 0 || (!all && m_Used < kBlockUnits)) return;
  if (!WriteLittleEndian(Text(), m_File)) m_Failed = true;
  m_Used = 0;
}

void CDlgDicomHeader::WriteElementsToTextFile(HeaderTextOutput& output,
                                              const std::vector<std::unique_ptr<CDicomTag>>& elements, int depth,
                                              const std::wstring& characterSet) {
  // Spilling after every line keeps the buffer near one block; a single line longer than a block
  // is written out whole on the next spill.
  for (const auto& element : elements) {
    AppendElementLine(output, *element, depth, characterSet);
    output.Spill(false);
    if (element->m_Children.empty()) continue;
    // A nested item list switches to its own (0008,0005) when it has one; otherwise it inherits
    // the set of the enclosing level.
    const std::wstring childSet = ItemCharacterSet(element->m_Children).value_or(characterSet);
    WriteElementsToTextFile(output, element->m_Children, depth + 1, childSet);
  }
}

void CDlgDicomHeader::WriteExport(HeaderTextOutput& output, const CTagArray& dataSet) {
  output.Append(u"\uFEFF"sv);  // the byte-order mark, FF FE once written
  // The top level uses its own (0008,0005), else an empty character set.
  WriteElementsToTextFile(output, dataSet.m_Tags, 0, ItemCharacterSet(dataSet.m_Tags).value_or(std::wstring()));
  // The final partial block is flushed here; in memory this call does nothing.
  output.Spill(true);
}

std::string CDlgDicomHeader::ExportText(const CTagArray& dataSet) {
  HeaderTextOutput output;
  WriteExport(output, dataSet);
  // The whole text stays in the output's buffer, because with no file Spill never empties it. The
  // bytes come out little endian on any machine.
  return LittleEndianBytes(output.Text());
}

// The longest suggested name in bytes of UTF-8, as for the zip names.
constexpr size_t kMaximumFileNameBytes = 200;

// Replaced characters are "/", C0 controls below 0x20, and DEL through the C1 range 0x7F to 0x9F.
// The name is cut to 196 bytes so that the 4 bytes of ".txt" keep it within 200.
std::wstring CDlgDicomHeader::ExportFileName(const CTagArray& dataSet) {
  std::wstring name =
      WithBlanksForCarets(dataSet.GetPatientName(kWholeValue) + L" (" + dataSet.GetPatientID(kWholeValue) + L")");
  for (wchar_t& c : name)
    if (c == L'/' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsInvisibleFormatCharacter(c)) c = L'-';
  return CutToUtf8Length(name, kMaximumFileNameBytes - 4) + L".txt";
}

// Returns silently when there is no data set, no save prompt is registered, or the user cancels
// the choice.
void CDlgDicomHeader::OnExportToTextFile() {
  if (!m_pDataSet) return;
  if (!g_UiPrompts.chooseTextFileToSave) return;
  const std::optional<std::wstring> path =
      g_UiPrompts.chooseTextFileToSave(this, DesktopFolder(), ExportFileName(*m_pDataSet));
  if (!path) return;
  FILE* file = CreateFileAnew(*path);
  bool written = false;
  if (file) {
    HeaderTextOutput output(file);
    WriteExport(output, *m_pDataSet);
    written = !output.Failed();
    // fclose flushes the remaining stdio buffer, so a failure there also counts as a failed
    // export.
    if (fclose(file) != 0) written = false;
  }
  if (!written)
    ShowMessage(this, TranslateText(L"The file could not be created"), MessageIcon::Error);
}
