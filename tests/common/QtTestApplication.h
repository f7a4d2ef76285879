#pragma once
// The one QApplication of a test program of windows: on the offscreen platform (unless the
// environment names another) and with a private configuration folder, so that the settings
// the tests write go to a file of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QtTestApplication : public ::testing::Environment {
public:
  // `started` runs once the application exists.
  explicit QtTestApplication(std::function<void()> started) : m_Started(std::move(started)) {}

  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    m_Config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_Config->path().toLocal8Bit());
    m_Application = std::make_unique<QApplication>(m_Argc, m_Argv);
    if (m_Started) m_Started();
  }
  void TearDown() override {
    m_Application.reset();
    m_Config.reset();
  }

private:
  std::function<void()> m_Started;
  int m_Argc = 1;
  char m_Name[16] = "test";
  char* m_Argv[2] = {m_Name, nullptr};
  std::unique_ptr<QTemporaryDir> m_Config;
  std::unique_ptr<QApplication> m_Application;
};
