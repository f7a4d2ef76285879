#pragma once
// What every window test shares: one QApplication on the offscreen platform, dialog base
// units fixed at 6 x 13 (the "MS Shell Dlg" 8 units of a 96 dpi Windows screen), a private
// settings file, and stand-ins for the download side and the message boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DownloadHooks.h"
#include "app/UiPrompts.h"

struct ShownMessage {
  std::wstring text;
  MessageIcon icon;
};

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The message boxes shown since SetUp, in order.
  std::vector<ShownMessage> m_Messages;
  // A temporary folder of this test, removed afterwards.
  std::wstring m_Folder;
};

// Runs the event loop until the condition holds or about ten seconds have passed.
bool ProcessEventsUntil(const std::function<bool()>& condition);
