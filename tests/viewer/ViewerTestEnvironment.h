#pragma once
// What the view tests share: one QApplication on the offscreen platform with a private
// settings file, and a received-object tree and series list that each test starts empty.
#include <gtest/gtest.h>

#include <memory>

class CDicomFile;

class ViewTest : public ::testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Empties the tree and the series list, selects nothing and ends the download.
  static void Reset();
  // Files the object into the tree as the download thread does; the tree owns it.
  static CDicomFile* File(std::unique_ptr<CDicomFile> object);
  static void SetDownloadRunning(bool running);
};
