#pragma once
// The header dialog "DICOM Tags": the top-level elements of one data set under five tabs, with
// filters for empty and private elements, sequences opened by a double click, and the export of
// the whole data set with all nested items as a UTF-16 text file. It reads the data set as it
// is, without the tree lock: the download thread only adds new objects meanwhile.
#include <QStyleOptionViewItem>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/TemplateDialog.h"

class CDicomHeader;
class CDicomTag;
class CElementListModel;
class CListColor;
class CTagArray;
struct SeriesRecord;

constexpr int kIdHeaderTabs = 700;
constexpr int kIdFileSize = 1001;
constexpr int kIdExportToTextFile = 1639;

// The export's text as UTF-16 code units. With a file they are written out, little endian,
// block by block, so that a data set of any size needs only a small buffer; Failed() tells
// that a write fell short.
class HeaderTextOutput {
public:
  static constexpr size_t kBlockUnits = 32 * 1024;
  explicit HeaderTextOutput(FILE* file = nullptr) : m_File(file) {}

  // Space for `units` more code units after the text; Advance takes the ones filled in.
  char16_t* Room(size_t units) {
    return m_Used + units <= m_Units.size() ? m_Units.data() + m_Used : MakeRoom(units);
  }
  void Advance(char16_t* end) { m_Used = static_cast<size_t>(end - m_Units.data()); }
  void Append(std::u16string_view units) { Advance(std::copy(units.begin(), units.end(), Room(units.size()))); }
  // Writes the text to the file once a block is full, or with `all` whatever there is.
  void Spill(bool all);
  std::u16string_view Text() const { return {m_Units.data(), m_Used}; }
  bool Failed() const { return m_Failed; }

private:
  char16_t* MakeRoom(size_t units);
  std::vector<char16_t> m_Units;  // the first m_Used are the text
  size_t m_Used = 0;
  FILE* m_File;
  bool m_Failed = false;
};

class CDlgDicomHeader : public TemplateDialog {
  Q_OBJECT
public:
  // On a data set (none: an empty list), with no parent window; the main dialog's way.
  explicit CDlgDicomHeader(CDicomHeader* dataSet);
  // On the current image of the series, over the parent; the report viewer's way.
  CDlgDicomHeader(SeriesRecord* series, QWidget* parent);

  CDicomHeader* m_pDataSet = nullptr;
  SeriesRecord* m_pSeries = nullptr;
  int m_SelectedTab = 0;
  int m_HideZeroLength = 0;  // the check boxes 900 and 901
  int m_HidePrivate = 0;
  CListColor* m_List = nullptr;
  CElementListModel* m_Model = nullptr;

  // One row per top-level element that the selected tab and the filters let through.
  void FillList();
  void OnTabSelChange();
  void OnFilterChanged();
  // Opens the sequence of the first selected row in a sequence dialog.
  void OnListDblClk();
  void OnListCustomDraw(const QModelIndex& cell, QStyleOptionViewItem& option);
  // Asks where to save and writes the export there; "The file could not be created" when the
  // file cannot be made or written.
  void OnExportToTextFile();

  // Appends one line per element followed by the lines of its children, at the depth (one
  // tab per level); the children use the first (0008,0005) among them, else the character
  // set of their element.
  static void WriteElementsToTextFile(HeaderTextOutput& output, const std::vector<std::unique_ptr<CDicomTag>>& elements,
                                      int depth, const std::wstring& characterSet);
  // The whole export of a data set: the byte-order mark FF FE and every line, each ended by
  // CR LF; into the output, or all of it in memory.
  static void WriteExport(HeaderTextOutput& output, const CTagArray& dataSet);
  static std::string ExportText(const CTagArray& dataSet);
  // "Name (ID).txt" from the patient's name (every "^" a blank) and ID; "/", the control
  // characters and the invisible format characters become "-", so the name never leads into
  // another folder nor hides what it is. "Name (ID)" is cut to fit 200 bytes of UTF-8 with
  // ".txt", never within a character.
  static std::wstring ExportFileName(const CTagArray& dataSet);
  // Whether the tab shows the top-level element.
  static bool ShownUnderTab(int tab, uint16_t group, uint16_t element);

protected:
  bool OnInitDialog() override;

private:
  void ConnectControls();
};
