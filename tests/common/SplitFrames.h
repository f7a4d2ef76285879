#pragma once
// tests/common/split_frames.py from the tests: a multi-frame object split into single-frame
// objects of one SOP instance ("part01.dcm" ... beside "source.dcm"), and the check of a
// merged object against them with pydicom.
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/TestPaths.h"
#include "platform/Text.h"

inline std::string SplitFramesCommand(const std::string& arguments) {
  return "/usr/bin/python3 '" + SourceDir() + "/tests/common/split_frames.py' " + arguments + " 2>&1 </dev/null";
}

// Makes the 10-frame source and its parts in `syntax` ("native", "jpeg-lossless") in the folder
// and returns the parts' paths; empty (with the script's words in `output`) when that failed.
inline std::vector<std::string> MakeSplitFrames(const std::string& folder, const std::string& syntax,
                                                std::string& output) {
  if (!ReadCommandOutput(SplitFramesCommand("make '" + folder + "' " + syntax), output)) return {};
  std::vector<std::string> parts;
  for (int k = 1; k <= 10; ++k) parts.push_back(folder + FormatC("/part%02d.dcm", k));
  return parts;
}

// True when the merged object's frames equal the source's in the folder and the stack of the
// parts'; `output` holds "frames N" and what differs.
inline bool MergedFramesMatch(const std::string& merged, const std::string& folder,
                              const std::vector<std::string>& parts, std::string& output) {
  std::string arguments = "check '" + merged + "' '" + folder + "/source.dcm'";
  for (const std::string& part : parts) arguments += " '" + part + "'";
  return ReadCommandOutput(SplitFramesCommand(arguments), output) && output == "frames 10\n";
}
