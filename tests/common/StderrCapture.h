#pragma once
// What the code under test writes to the standard error stream (descriptor 2, whichever thread
// writes) from the construction of the object on.
#include <unistd.h>

#include <cstdio>
#include <string>

class StderrCapture {
 public:
  StderrCapture() : m_File(tmpfile()) {
    fflush(stderr);
    m_Saved = dup(STDERR_FILENO);
    if (m_File && m_Saved >= 0) dup2(fileno(m_File), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    if (m_File) fclose(m_File);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written since; the stream goes back where it went before.
  std::string Text() {
    Restore();
    std::string text;
    if (!m_File) return text;
    rewind(m_File);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, m_File)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (m_Saved < 0) return;
    fflush(stderr);
    dup2(m_Saved, STDERR_FILENO);
    close(m_Saved);
    m_Saved = -1;
  }

  FILE* m_File;
  int m_Saved = -1;
};
