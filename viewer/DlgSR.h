#pragma once
// The structured report viewer "Structured Report": a received DICOM Structured Report as
// formatted, read-only text (patient, study and report blocks, the document title and the
// content tree, one line per content item, indented by depth), copied to the clipboard as
// plain text and RTF, with the header dialog of the same object a button away. It reads the
// data set as it is, without the tree lock.
#include <QTextCharFormat>
#include <string>

#include "app/TemplateDialog.h"

class CDicomFile;
class CDicomTag;
class QTextEdit;
struct SeriesRecord;

constexpr int kIdReportText = 1900;
constexpr int kIdCopyToClipboard = 1678;
constexpr int kIdViewFileContents = 1679;

// Content items nested deeper than this are not written.
constexpr int kMaximumContentDepth = 64;

class CDlgSR : public TemplateDialog {
  Q_OBJECT
public:
  // On the series' current image; `owner` owns the dialogs this one opens (itself when null).
  CDlgSR(SeriesRecord* series, QWidget* owner);

  // Ends at once with -1, before anything shows, when there is no series, no current image,
  // or the current image's Modality is not exactly "SR"; otherwise the modal run.
  int exec() override;

  // Places the whole text on the clipboard as plain text and as "text/rtf"; the view keeps its
  // scroll position, caret and selection.
  void OnCopyToClipboard();
  // The header dialog of the same series, modal over this one.
  void OnViewHeader();
  // Inserts the text at the caret in the current format; after every line feed comes the
  // indentation. Every value of the data set is inserted isolated in its direction
  // (IsolateDirectionControls), so that it cannot reorder the labels and values beside it.
  void AppendText(const std::wstring& indentation, const std::wstring& text);
  // Writes one content item with its indentation (tabs), then its children one tab deeper;
  // `depth` counts the levels above it.
  void AddContentItem(const CDicomTag& item, const std::wstring& indentation, int depth);

  SeriesRecord* m_pSeries = nullptr;
  QWidget* m_pOwner = nullptr;
  QTextEdit* m_RichEdit = nullptr;

protected:
  bool OnInitDialog() override;

private:
  enum class TextFormat { Heading, Label, Value, Title };
  CDicomFile* ReportImage() const;
  void UseFormat(TextFormat format);
  void SetParagraphAlignment(Qt::Alignment alignment);
  void NewLine();
  void Insert(const std::wstring& text);
  // A section heading on a line of its own.
  void Heading(const std::wstring& text);
  // The label in the label format, the value in the value format, a new line.
  void LabelLine(const std::wstring& label, const std::wstring& value);
  void AddPatientSection(const CDicomFile& report);
  void AddStudySection(const CDicomFile& report);
  void AddReportSection(const CDicomFile& report);
  void AddTitle(const CDicomFile& report);
  void AddItemValue(const CDicomTag& item, size_t k, const std::wstring& indentation);
  // The element's whole text, trimmed; as shown beside other text, isolated in its direction.
  std::wstring Text(const CDicomTag* element) const;
  std::wstring Shown(const CDicomTag* element) const;

  QTextCursor* m_Cursor = nullptr;  // while the text is built
  std::wstring m_CharacterSet;
};
