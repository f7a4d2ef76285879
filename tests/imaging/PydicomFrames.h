#pragma once
// pydicom's frames (tests/imaging/pydicom_frames.py) of the native or RLE images in folders:
// each frame as this program's frame buffer should hold it, for the frame tests.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/PydicomOracle.h"
#include "common/TestPaths.h"

struct OracleFrame {
  uint32_t index = 0;
  int bits = 0;
  int tolerance = 0;
  Bytes bytes;
};

struct OracleImage {
  std::string label;  // folder/name
  uint32_t frames = 0;
  std::string photometric;
  bool noArray = false;
  bool noFrame = false;
  std::vector<OracleFrame> frameList;
};

// pydicom's frames of the images in the folders (separated by spaces) below `base`.
inline std::vector<OracleImage> ReadFrameOracle(const std::string& base, const std::string& folders) {
  const std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/imaging/pydicom_frames.py' '" + base +
                              "' " + folders + " </dev/null";
  std::string text;
  if (!ReadCommandOutput(command, text)) return {};
  std::vector<OracleImage> images;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() >= 3 && f[0] == "NOARRAY") {
      OracleImage image;
      image.label = f[1];
      image.noArray = true;
      images.push_back(image);
    } else if (f.size() >= 6 && f[0] == "IMAGE") {
      OracleImage image;
      image.label = f[1];
      image.frames = static_cast<uint32_t>(std::stoul(f[2]));
      image.photometric = f[3];
      images.push_back(image);
    } else if (f.size() >= 3 && f[0] == "NOFRAME" && !images.empty()) {
      images.back().noFrame = true;
    } else if (f.size() >= 6 && f[0] == "FRAME" && !images.empty()) {
      images.back().frameList.push_back(
          {static_cast<uint32_t>(std::stoul(f[2])), std::stoi(f[3]), std::stoi(f[4]), FromHex(f[5])});
    }
  }
  return images;
}

// The first difference of more than the tolerance, for the failure message; empty when none.
inline std::string FirstDifference(const Bytes& ours, const Bytes& theirs, int tolerance) {
  if (ours.size() != theirs.size()) return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (std::abs(int{ours[i]} - int{theirs[i]}) > tolerance)
      return "byte " + std::to_string(i) + ": " + std::to_string(ours[i]) + " here, " + std::to_string(theirs[i]) +
             " in pydicom";
  return "";
}
