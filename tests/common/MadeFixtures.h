#pragma once
// Small objects that pydicom makes at test time (tests/dicom/pydicom_fixtures.py): made once
// per test process into "made/" of a scratch folder that goes when the process ends.
#include <string>

#include "common/CommandOutput.h"
#include "common/ScratchFolder.h"
#include "common/TestPaths.h"

inline std::string PydicomFixturesScript() { return "/usr/bin/python3 '" + SourceDir() + "/tests/dicom/pydicom_fixtures.py'"; }

// The scratch folder that holds "made/"; empty when the script failed.
inline const std::string& MadeFixturesBase() {
  static const ScratchFolder folder;
  static const std::string base = [] {
    std::string output;
    const bool made =
        ReadCommandOutput(PydicomFixturesScript() + " make '" + folder.Sub("made") + "' </dev/null", output);
    return made ? folder.Path() : std::string();
  }();
  return base;
}

inline std::string MadeFixture(const std::string& name) { return MadeFixturesBase() + "/made/" + name; }
