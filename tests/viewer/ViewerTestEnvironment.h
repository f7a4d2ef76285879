#pragma once
// What the view tests share: one QApplication on the offscreen platform with a private
// settings file, and a received-object tree and series list that each test starts empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/ShownTexts.h"

class CDicomFile;

// A received object of one series: 16-bit MONOCHROME2 frames of one value each, or no pixel
// data at all.
struct ObjectRecipe {
  std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";  // CT Image Storage
  std::string modality = "CT";
  std::string series = "1.2.3.9";
  std::string patient = "Doe^Jane";
  std::string seriesDescription;
  int instance = 1;
  uint32_t frames = 1;
  uint16_t rows = 2;
  uint16_t columns = 2;
  uint16_t value = 1000;  // every pixel of every frame; the window is 1000/2000
  bool pixels = true;
};
std::unique_ptr<CDicomFile> MakeObject(const ObjectRecipe& recipe);

class ViewTest : public ::testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Empties the tree and the series list, selects nothing and ends the download.
  static void Reset();
  // Files the object into the tree as the download thread does; the tree owns it.
  static CDicomFile* File(std::unique_ptr<CDicomFile> object);
  static void SetDownloadRunning(bool running);
  // Whether another thread (as the download thread would) can take the tree lock now.
  static bool TreeLockIsFree();
};

// A view test whose dates come out month first (the "C" locale), whatever the machine's.
class CLocaleViewTest : public ViewTest {
protected:
  void SetUp() override {
    ViewTest::SetUp();
    const char* all = getenv("LC_ALL");
    m_SavedLcAll = all ? std::optional<std::string>(all) : std::nullopt;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (m_SavedLcAll) setenv("LC_ALL", m_SavedLcAll->c_str(), 1);
    else unsetenv("LC_ALL");
    ViewTest::TearDown();
  }

private:
  std::optional<std::string> m_SavedLcAll;
};
