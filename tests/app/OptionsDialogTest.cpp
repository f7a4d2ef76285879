/*
 * Drives the options dialog offscreen through its own controls and checks, through the settings
 * readers, what OK and Cancel write. The WindowTest fixture gives each test an empty settings
 * file, a temporary folder and a list of the messages shown. Most tests create the dialog, show
 * it, click checkboxes or buttons by control id and then read the settings back. The program
 * chooser is replaced by a lambda, except in the last test, which runs the real modal QFileDialog
 * and reaches it from a timer because the chooser call blocks until that dialog closes.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <set>

#include "QtTestEnvironment.h"
#include "app/DlgOptions.h"
#include "platform/Settings.h"

namespace {

class OptionsDialogTest : public WindowTest {
protected:
  // Looks the checkbox up by its control id, so a test fails here if the id no longer names a
  // QCheckBox.
  bool Checked(CDlgOptions& options, int id) { return options.Control<QCheckBox>(id)->isChecked(); }
};

// Writes a shell first line and then sets read and write permission, plus execute permission when
// asked, for both the owner and the user flags. It returns false if opening, writing or setting
// permissions fails.
bool MakeFile(const QString& path, bool executable) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n") < 0) return false;
  file.close();
  // Qt keeps the Owner and User permission flags apart, so both are set.
  const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
  return file.setPermissions(executable ? readWrite | QFile::ExeOwner | QFile::ExeUser : readWrite);
}

// The names the chooser's list shows in its folder, once the file model has read all `count`
// entries of the folder.
std::set<std::string> ListedNames(QFileDialog& dialog, const QString& folder, int count) {
  // Both are found as children of the dialog, the list by its object name; if either is absent the
  // caller gets an empty set and its comparison fails.
  auto* files = dialog.findChild<QFileSystemModel*>();
  auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
  if (!files || !list) return {};
  // The count is the number of the folder's entries in the file model, which can be more than the
  // list shows: three entries in the chooser test leave two names listed. The wait also needs the
  // list's root to be set, since the rows are read under it.
  ProcessEventsUntil([&] { return files->rowCount(files->index(folder)) == count && list->rootIndex().isValid(); });
  std::set<std::string> names;
  // Reads through the view's own model, so any filtering the chooser applies is seen.
  for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
    names.insert(list->model()->index(row, 0, list->rootIndex()).data().toString().toStdString());
  return names;
}

TEST_F(OptionsDialogTest, ShowsTheEffectiveCloseApplicationWhenItWasNeverWritten) {
  // open and close are the stored values, or nullopt when a key is never written; shownOpen and
  // shownClose are the expected checkbox states.
  struct Case { std::optional<int> open, close; bool shownOpen, shownClose; };
  // With "Close Application" unwritten, the close box follows the open setting: open = 1 shows
  // both boxes checked and open = 0 shows neither. Once close is written, its stored value wins.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {1, std::nullopt, true, true},  // the export closes after launching the viewer
      {0, std::nullopt, false, false},
      {1, 0, true, false},
      {0, 1, false, true},
  };
  for (const Case& c : cases) {
    // SetUp clears the settings only once per test, so each case removes the file itself and
    // starts from unwritten keys.
    QFile::remove(QString::fromStdWString(SettingsFilePath()));
    if (c.open) WriteProfileInt(L"Settings", L"Open Downloaded File", *c.open);
    if (c.close) WriteProfileInt(L"Settings", L"Close Application", *c.close);
    CDlgOptions options;
    options.show();
    EXPECT_EQ(Checked(options, kIdOpenZip), c.shownOpen) << c.open.value_or(-1) << "/" << c.close.value_or(-1);
    EXPECT_EQ(Checked(options, kIdCloseAfterDownloading), c.shownClose) << c.open.value_or(-1) << "/" << c.close.value_or(-1);
    // Cancel closes without writing, so the next case is not affected by this one.
    options.OnCancel();
  }
}

TEST_F(OptionsDialogTest, OkWritesTheThreeSettings) {
  const std::wstring viewer = m_Folder + L"/viewer";
  ASSERT_TRUE(MakeFile(QString::fromStdWString(viewer), true));
  CDlgOptions options;
  options.show();
  // Both boxes start unchecked with an empty settings file, so one click each turns them on.
  options.Control<QCheckBox>(kIdOpenZip)->click();
  options.Control<QCheckBox>(kIdCloseAfterDownloading)->click();
  options.m_ViewerEdit->setText(QString::fromStdWString(viewer));
  // The button with id 1 accepts the dialog, as result() shows below.
  options.Control<QPushButton>(1)->click();
  EXPECT_FALSE(options.isVisible());
  EXPECT_EQ(options.result(), QDialog::Accepted);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Open Downloaded File"), 1);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Close Application"), 1);
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), viewer);
  // The viewer exists and can run, so no message is expected.
  EXPECT_TRUE(m_Messages.empty());
}

TEST_F(OptionsDialogTest, AnEmptyViewerPathIsWrittenEmpty) {
  WriteProfileString(L"Settings", L"Default Viewer", L"/bin/sh");
  CDlgOptions options;
  options.show();
  EXPECT_EQ(options.m_ViewerEdit->text(), QStringLiteral("/bin/sh"));
  // Clearing leaves an empty path, and OK then writes that empty value; it does not leave the key
  // absent.
  options.Control<QPushButton>(kIdClearApplication)->click();
  EXPECT_TRUE(options.m_ViewerEdit->text().isEmpty());
  options.Control<QPushButton>(1)->click();
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), std::wstring());
  // The unchecked boxes are still written, as 0.
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Close Application"), 0);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Open Downloaded File"), 0);
}

TEST_F(OptionsDialogTest, AMissingViewerIsReportedAndNothingIsWritten) {
  CDlgOptions options;
  options.show();
  options.m_ViewerEdit->setText(QString::fromStdWString(m_Folder + L"/not there"));
  options.Control<QPushButton>(1)->click();
  // A path that does not exist gives exactly one Error message, and OK then neither closes the
  // dialog nor writes anything.
  ASSERT_EQ(m_Messages.size(), 1u);
  EXPECT_EQ(m_Messages[0].text, L"The application is not accessible");
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(options.isVisible()) << "the dialog stays open";
  // The whole path is selected so the user can retype it at once.
  EXPECT_EQ(options.m_ViewerEdit->selectedText(), options.m_ViewerEdit->text());
  EXPECT_FALSE(ReadSettingString(L"Settings", L"Default Viewer").has_value());
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Close Application").has_value());
}

// A path that names no program that can run (a text file such as a hosts file, a script
// without execute permission, a folder) is refused at OK with a message, and nothing is
// written.
TEST_F(OptionsDialogTest, AViewerThatCannotRunIsRefused) {
  const QString hosts = QString::fromStdWString(m_Folder + L"/hosts");
  QFile text(hosts);
  // Created without execute permission and with no script line.
  ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("127.0.0.1 localhost\n") > 0);
  text.close();
  const QString plain = QString::fromStdWString(m_Folder + L"/viewer without execute permission");
  ASSERT_TRUE(MakeFile(plain, false));
  struct Case {
    const char* what;
    QString path;
    const wchar_t* message;
  };
  // A text file and a file without execute permission share one message, and a folder gets the
  // same message as a missing path.
  const Case cases[] = {
      {"a text file", hosts, L"The application is not an executable file"},
      {"not executable", plain, L"The application is not an executable file"},
      {"a folder", QString::fromStdWString(m_Folder), L"The application is not accessible"},
  };
  for (const Case& c : cases) {
    // m_Messages lives for the whole test, so each case starts from an empty list.
    m_Messages.clear();
    CDlgOptions options;
    options.show();
    options.m_ViewerEdit->setText(c.path);
    options.Control<QPushButton>(1)->click();
    ASSERT_EQ(m_Messages.size(), 1u) << c.what;
    EXPECT_EQ(m_Messages[0].text, c.message) << c.what;
    EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error) << c.what;
    EXPECT_TRUE(options.isVisible()) << c.what;
    EXPECT_EQ(options.m_ViewerEdit->selectedText(), c.path) << c.what;
    EXPECT_FALSE(ReadSettingString(L"Settings", L"Default Viewer").has_value()) << c.what;
    options.OnCancel();
  }
}

TEST_F(OptionsDialogTest, CancelWritesNothing) {
  CDlgOptions options;
  options.show();
  options.Control<QCheckBox>(kIdOpenZip)->click();
  // Rejecting after a change still leaves the key absent.
  options.reject();
  EXPECT_FALSE(options.isVisible());
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Open Downloaded File").has_value());
}

TEST_F(OptionsDialogTest, SelectTakesTheChosenProgramAndKeepsItWhenCancelled) {
  std::wstring offered;
  std::optional<std::wstring> answer = L"/usr/bin/env";
  // Records the path the chooser is offered and returns answer; nullopt stands for a cancelled
  // choice.
  g_UiPrompts.chooseApplication = [&](QWidget*, const std::wstring& initial) {
    offered = initial;
    return answer;
  };
  WriteProfileString(L"Settings", L"Default Viewer", L"/bin/sh");
  CDlgOptions options;
  options.show();
  options.Control<QPushButton>(kIdSelectApplication)->click();
  // The chooser is offered the current text of the edit.
  EXPECT_EQ(offered, L"/bin/sh");
  EXPECT_EQ(options.m_ViewerEdit->text(), QStringLiteral("/usr/bin/env"));
  // A cancelled choice leaves the earlier pick in the edit.
  answer.reset();
  options.Control<QPushButton>(kIdSelectApplication)->click();
  EXPECT_EQ(options.m_ViewerEdit->text(), QStringLiteral("/usr/bin/env"));
}

// The real chooser offscreen, in a folder of a program, a plain file and a folder that holds
// another program.
TEST_F(OptionsDialogTest, TheProgramChooserListsFoldersAndProgramsAndWalksIntoAFolder) {
  const QString folder = QString::fromStdWString(m_Folder);
  ASSERT_TRUE(MakeFile(folder + QStringLiteral("/tool"), true));
  ASSERT_TRUE(MakeFile(folder + QStringLiteral("/notes.txt"), false));
  ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));
  const QString inner = folder + QStringLiteral("/sub/inner");
  ASSERT_TRUE(MakeFile(inner, true));

  std::set<std::string> first, inside;
  // chooseApplication runs a modal loop and returns only when the dialog closes, so all checks run
  // from this timer, which polls every 10 ms for the active modal QFileDialog.
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // Stopped first so that the handler runs only once.
    watcher.stop();
    // tool, notes.txt and sub are the three entries.
    first = ListedNames(*dialog, folder, 3);
    // A double click on the folder, as the user walks into it, then a click on the program.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    // Finds a listed row by its shown name, or gives an invalid index if no row has that name.
    const auto entry = [&](const QString& name) {
      for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
        const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
        if (index.data().toString() == name) return index;
      }
      return QModelIndex();
    };
    emit list->activated(entry(QStringLiteral("sub")));
    // Waits until sub's only entry is loaded and the list shows it.
    inside = ListedNames(*dialog, folder + QStringLiteral("/sub"), 1);
    // The selection is what accept checks and returns.
    list->setCurrentIndex(entry(QStringLiteral("inner")));
    // Should the dialog refuse the choice with a message box, both close in a while.
    QTimer::singleShot(5000, [] {
      while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the choice
  });
  watcher.start();
  // Runs the real chooser, offering tool as the starting path; it returns only after the timer's
  // handler accepts the dialog.
  const std::optional<std::wstring> chosen = DefaultUiPrompts().chooseApplication(nullptr, m_Folder + L"/tool");
  // notes.txt, which has no execute permission, is not listed.
  EXPECT_EQ(first, (std::set<std::string>{"sub", "tool"}));
  EXPECT_EQ(inside, std::set<std::string>{"inner"});
  EXPECT_EQ(chosen, inner.toStdWString());
}

}  // namespace
