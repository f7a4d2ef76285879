#pragma once
// The objects of tests/common/pixel_fixtures.py, made once per test process into a scratch
// folder, and the oracles that read them: DCMTK's dcm2pnm family, which writes the samples or
// the rendering of a frame as an ASCII PGM or PPM, and pydicom's windowing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/PydicomOracle.h"
#include "common/ScratchFolder.h"
#include "common/TestPaths.h"
#include "dicom/DicomFile.h"

inline std::string PixelFixturesScript() {
  return "/usr/bin/python3 '" + SourceDir() + "/tests/common/pixel_fixtures.py'";
}

// The path of a fixture; the folder is empty when the script failed.
inline std::string PixelFixture(const std::string& name) {
  static const ScratchFolder folder;
  static const bool made = [] {
    std::string output;
    if (ReadCommandOutput(PixelFixturesScript() + " make '" + folder.Path() + "' 2>&1 </dev/null", output)) return true;
    ADD_FAILURE() << "the pixel fixtures could not be made:\n" << output;
    return false;
  }();
  return made ? folder.Sub(name) : std::string();
}

inline std::unique_ptr<CDicomFile> ReadPixelFixture(const std::string& name) {
  const Bytes bytes = ReadFileBytes(PixelFixture(name));
  if (bytes.empty()) ADD_FAILURE() << "no fixture " << name;
  return std::make_unique<CDicomFile>(bytes.data(), bytes.size());
}

// An ASCII PGM (one sample per pixel) or PPM (red, green, blue per pixel).
struct Pnm {
  int width = 0, height = 0, samples = 0;
  std::vector<int64_t> values;
};

// What the command printed as an ASCII PNM; empty when it failed or printed something else.
inline Pnm ReadPnm(const std::string& command) {
  Pnm image;
  std::string output;
  if (!ReadCommandOutput(command + " </dev/null", output)) {
    ADD_FAILURE() << "failed: " << command;
    return image;
  }
  std::istringstream in(output);
  std::string magic;
  int64_t maxValue = 0;
  in >> magic >> image.width >> image.height >> maxValue;
  image.samples = magic == "P2" ? 1 : magic == "P3" ? 3 : 0;
  const size_t count = static_cast<size_t>(image.width) * image.height * image.samples;
  for (int64_t v; image.values.size() < count && in >> v;) image.values.push_back(v);
  if (image.samples == 0 || image.values.size() != count) {
    ADD_FAILURE() << "no ASCII PNM from " << command;
    return Pnm();
  }
  return image;
}

// DCMTK's rendering or samples of frame 1 of a fixture: `tool` is dcm2pnm (native and RLE) or
// dcmj2pnm (JPEG), `options` says which window or LUT and which output.
inline Pnm Dcmtk(const std::string& tool, const std::string& options, const std::string& fixture) {
  return ReadPnm(tool + " " + options + " '" + PixelFixture(fixture) + "'");
}

// DCMTK's smallest and largest pixel value of frame 1, stored values (modality LUT ignored).
inline bool DcmtkValueRange(const std::string& tool, const std::string& fixture, int64_t& minimum, int64_t& maximum) {
  std::string output;
  if (!ReadCommandOutput(tool + " -M -v -im -o '" + PixelFixture(fixture) + "' 2>&1 </dev/null", output)) return false;
  std::istringstream lines(output);
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    if (line.find("minimum pixel value") != std::string::npos) minimum = std::stoll(line.substr(colon + 1)), ++found;
    if (line.find("maximum pixel value") != std::string::npos) maximum = std::stoll(line.substr(colon + 1)), ++found;
  }
  return found == 2;
}

// pydicom's rendering of a fixture's frame through the modality rescale and its first window
// with its own VOI LUT Function (PS3.3 C.11.2.1.2, C.11.2.1.3), onto 0..255.
inline Pnm PydicomWindow(const std::string& fixture) {
  return ReadPnm(PixelFixturesScript() + " window '" + PixelFixture(fixture) + "'");
}
