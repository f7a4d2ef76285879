#pragma once
// What the inspector tests share: a fixture with stand-ins for the message boxes and the file
// chooser, fixtures read from disk, pydicom's view of a file's elements
// (tests/viewer/pydicom_elements.py), the rows a list shows, and a watcher that inspects the
// modal dialog a call opens and closes it, so that the call returns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/DialogTemplate.h"
#include "app/UiPrompts.h"
#include "common/CommandOutput.h"
#include "common/PydicomOracle.h"
#include "common/ShownTexts.h"
#include "common/TestPaths.h"
#include "dicom/DicomFile.h"
#include "platform/Text.h"
#include "viewer/ElementList.h"

struct ShownMessage {
  std::wstring text;
  MessageIcon icon;
};

// The inspector dialogs laid out in the 6 x 13 base units of "MS Shell Dlg" 8 at 96 dpi, their
// message boxes collected, the save dialog cancelled unless a test answers it, and a folder of
// the test's own.
class InspectorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ForceDialogBaseUnits(DialogBaseUnits{6, 13});
    g_UiPrompts.showMessage = [this](QWidget*, const std::wstring& text, MessageIcon icon) {
      m_Messages.push_back({text, icon});
    };
    g_UiPrompts.chooseTextFileToSave = [](QWidget*, const std::wstring&, const std::wstring&) {
      return std::optional<std::wstring>();
    };
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tessavo-viewer-test-XXXXXX"));
    folder.setAutoRemove(false);
    m_Folder = folder.path().toStdWString();
  }
  void TearDown() override {
    g_UiPrompts = DefaultUiPrompts();
    ForceDialogBaseUnits(std::nullopt);
    QDir(QString::fromStdWString(m_Folder)).removeRecursively();
  }

  // The message boxes shown since SetUp, in order.
  std::vector<ShownMessage> m_Messages;
  std::wstring m_Folder;
};

// A file read by our reader; empty when it cannot be read.
inline std::unique_ptr<CDicomFile> LoadDicomFile(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::make_unique<CDicomFile>(bytes.data(), bytes.size());
}

// One line of pydicom_elements.py: an element or an item, depth first.
struct PydicomElement {
  int depth = 0;
  std::string path;  // "300A00B0/0/300A0111"
  std::string tag;   // "300A0111", "FFFEE000" for an item
  std::string vr;
  bool empty = false;
};

inline std::vector<PydicomElement> PydicomElements(const std::string& file) {
  std::string text;
  const std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/viewer/pydicom_elements.py' '" + file + "'";
  EXPECT_TRUE(ReadCommandOutput(command, text)) << command;
  std::vector<PydicomElement> elements;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 5) continue;
    elements.push_back({std::stoi(f[0]), f[1], f[2], f[3], f[4] == "0"});
  }
  return elements;
}

// The elements directly below the path ("" for the top level, "300A00B0/0" for an item).
inline std::vector<PydicomElement> PydicomChildren(const std::vector<PydicomElement>& all, const std::string& path) {
  std::vector<PydicomElement> children;
  for (const PydicomElement& e : all) {
    const size_t slash = e.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : e.path.substr(0, slash);
    if (parent == path && e.tag != "FFFEE000") children.push_back(e);
  }
  return children;
}

inline std::vector<std::string> Tags(const std::vector<PydicomElement>& elements) {
  std::vector<std::string> tags;
  for (const PydicomElement& e : elements) tags.push_back(e.tag);
  return tags;
}

// The rows of a list as "GGGGEEEE" from its group and element cells ("" for an empty row).
inline std::vector<std::string> ListedTags(const CElementListModel& model) {
  std::vector<std::string> tags;
  for (int row = 0; row < model.rowCount(); ++row)
    tags.push_back((model.CellText(row, 0) + model.CellText(row, 1)).toStdString());
  return tags;
}

inline unsigned GroupOf(const std::string& tag) {
  return static_cast<unsigned>(std::stoul(tag.substr(0, 4), nullptr, 16));
}

// Watches for a modal dialog that opens after it was made; hands it to `inspect`, which must
// close it. Stops watching when it goes out of scope.
class ModalWatcher {
public:
  explicit ModalWatcher(std::function<void(QDialog*)> inspect)
      : m_Before(QApplication::activeModalWidget()), m_Inspect(std::move(inspect)) {
    m_Timer.setInterval(10);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
      QWidget* now = QApplication::activeModalWidget();
      if (!now || now == m_Before || !now->isVisible()) return;
      m_Timer.stop();
      m_Seen = true;
      m_Inspect(qobject_cast<QDialog*>(now));
      if (now->isVisible()) qobject_cast<QDialog*>(now)->reject();
    });
    m_Timer.start();
  }
  bool Seen() const { return m_Seen; }

private:
  QWidget* m_Before;
  std::function<void(QDialog*)> m_Inspect;
  QTimer m_Timer;
  bool m_Seen = false;
};
