#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include "QtTestEnvironment.h"
#include "app/DlgOptions.h"
#include "platform/Settings.h"

namespace {

class OptionsDialogTest : public WindowTest {
protected:
  bool Checked(CDlgOptions& options, int id) { return options.Control<QCheckBox>(id)->isChecked(); }
};

TEST_F(OptionsDialogTest, ShowsTheEffectiveCloseApplicationWhenItWasNeverWritten) {
  struct Case { std::optional<int> open, close; bool shownOpen, shownClose; };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {1, std::nullopt, true, true},  // the export closes after launching the viewer
      {0, std::nullopt, false, false},
      {1, 0, true, false},
      {0, 1, false, true},
  };
  for (const Case& c : cases) {
    QFile::remove(QString::fromStdWString(SettingsFilePath()));
    if (c.open) WriteProfileInt(L"Settings", L"Open Downloaded File", *c.open);
    if (c.close) WriteProfileInt(L"Settings", L"Close Application", *c.close);
    CDlgOptions options;
    options.show();
    EXPECT_EQ(Checked(options, kIdOpenZip), c.shownOpen) << c.open.value_or(-1) << "/" << c.close.value_or(-1);
    EXPECT_EQ(Checked(options, kIdCloseAfterDownloading), c.shownClose) << c.open.value_or(-1) << "/" << c.close.value_or(-1);
    options.OnCancel();
  }
}

TEST_F(OptionsDialogTest, OkWritesTheThreeSettings) {
  const std::wstring viewer = m_Folder + L"/viewer";
  QFile file(QString::fromStdWString(viewer));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  CDlgOptions options;
  options.show();
  options.Control<QCheckBox>(kIdOpenZip)->click();
  options.Control<QCheckBox>(kIdCloseAfterDownloading)->click();
  options.m_ViewerEdit->setText(QString::fromStdWString(viewer));
  options.Control<QPushButton>(1)->click();
  EXPECT_FALSE(options.isVisible());
  EXPECT_EQ(options.result(), QDialog::Accepted);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Open Downloaded File"), 1);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Close Application"), 1);
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), viewer);
  EXPECT_TRUE(m_Messages.empty());
}

TEST_F(OptionsDialogTest, AnEmptyViewerPathIsWrittenEmpty) {
  WriteProfileString(L"Settings", L"Default Viewer", L"/bin/sh");
  CDlgOptions options;
  options.show();
  EXPECT_EQ(options.m_ViewerEdit->text(), QStringLiteral("/bin/sh"));
  options.Control<QPushButton>(kIdClearApplication)->click();
  EXPECT_TRUE(options.m_ViewerEdit->text().isEmpty());
  options.Control<QPushButton>(1)->click();
  EXPECT_EQ(ReadSettingString(L"Settings", L"Default Viewer"), std::wstring());
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Close Application"), 0);
  EXPECT_EQ(ReadSettingInt(L"Settings", L"Open Downloaded File"), 0);
}

TEST_F(OptionsDialogTest, AMissingViewerIsReportedAndNothingIsWritten) {
  CDlgOptions options;
  options.show();
  options.m_ViewerEdit->setText(QString::fromStdWString(m_Folder + L"/not there"));
  options.Control<QPushButton>(1)->click();
  ASSERT_EQ(m_Messages.size(), 1u);
  EXPECT_EQ(m_Messages[0].text, L"The application is not accessible");
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(options.isVisible()) << "the dialog stays open";
  EXPECT_EQ(options.m_ViewerEdit->selectedText(), options.m_ViewerEdit->text());
  EXPECT_FALSE(ReadSettingString(L"Settings", L"Default Viewer").has_value());
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Close Application").has_value());
}

TEST_F(OptionsDialogTest, CancelWritesNothing) {
  CDlgOptions options;
  options.show();
  options.Control<QCheckBox>(kIdOpenZip)->click();
  options.reject();
  EXPECT_FALSE(options.isVisible());
  EXPECT_FALSE(ReadSettingInt(L"Settings", L"Open Downloaded File").has_value());
}

TEST_F(OptionsDialogTest, SelectTakesTheChosenProgramAndKeepsItWhenCancelled) {
  std::wstring offered;
  std::optional<std::wstring> answer = L"/usr/bin/env";
  g_UiPrompts.chooseApplication = [&](QWidget*, const std::wstring& initial) {
    offered = initial;
    return answer;
  };
  WriteProfileString(L"Settings", L"Default Viewer", L"/bin/sh");
  CDlgOptions options;
  options.show();
  options.Control<QPushButton>(kIdSelectApplication)->click();
  EXPECT_EQ(offered, L"/bin/sh");
  EXPECT_EQ(options.m_ViewerEdit->text(), QStringLiteral("/usr/bin/env"));
  answer.reset();
  options.Control<QPushButton>(kIdSelectApplication)->click();
  EXPECT_EQ(options.m_ViewerEdit->text(), QStringLiteral("/usr/bin/env"));
}

}  // namespace
