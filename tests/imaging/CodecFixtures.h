#pragma once
// The compressed fixtures of the codec tests and their oracles (make_codec_fixtures.sh), made
// once per run of the test program; and the oracle's frames in the decoders' layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/PydicomOracle.h"
#include "common/ScratchFolder.h"
#include "common/TestPaths.h"
#include "dicom/DicomFile.h"
#include "imaging/EncodedFrame.h"

// The folder that holds NAME.dcm and NAME.native.dcm; empty when the fixtures could not be made.
inline const std::string& CodecFixtureFolder() {
  static ScratchFolder scratch;
  static const std::string folder = [] {
    std::string output;
    const std::string command = "'" + SourceDir() + "/tests/imaging/make_codec_fixtures.sh' '" + scratch.Path() +
                                "' '" + PydicomDataDir() + "' 2>&1 </dev/null";
    if (ReadCommandOutput(command, output)) return scratch.Path();
    ADD_FAILURE() << "the codec fixtures could not be made:\n" << output;
    return std::string();
  }();
  return folder;
}

inline std::unique_ptr<CDicomFile> ReadFixture(const std::string& file) {
  const Bytes bytes = ReadFileBytes(CodecFixtureFolder() + "/" + file);
  return std::make_unique<CDicomFile>(bytes.data(), bytes.size());
}

// The native frames of a data set with its samples interleaved (an object coded colour by
// plane is brought to colour by pixel), each frame as the decoders lay it out.
inline std::vector<Bytes> InterleavedFrames(const CDicomFile& file) {
  std::vector<Bytes> frames;
  const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
  if (!pixels) return frames;
  const size_t samples = file.m_SamplesPerPixel > 1 ? file.m_SamplesPerPixel : 1;
  const size_t sampleBytes = static_cast<size_t>(file.m_BitsAllocated + 7) / 8;
  const size_t pixelCount = size_t{file.m_Rows} * file.m_Columns;
  for (size_t f = 0; f < pixels->m_Frames.size(); ++f) {
    const uint8_t* bytes = pixels->m_Frames[f].get();
    Bytes frame(bytes, bytes + std::min<size_t>(pixels->m_FrameLengths[f], pixelCount * samples * sampleBytes));
    if (file.m_PlanarConfiguration == 1 && samples > 1 && frame.size() == pixelCount * samples * sampleBytes) {
      Bytes planes = frame;
      for (size_t p = 0; p < pixelCount; ++p)
        for (size_t s = 0; s < samples; ++s)
          for (size_t b = 0; b < sampleBytes; ++b)
            frame[(p * samples + s) * sampleBytes + b] = planes[(s * pixelCount + p) * sampleBytes + b];
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// One of pydicom's compressed files and one of its frames as the adapters see it.
struct PydicomFrame {
  std::unique_ptr<CDicomFile> file;
  EncodedFrame frame;
  std::vector<uint8_t> bytes;  // the frame's fragments in one piece
};

inline PydicomFrame ReadPydicomFrame(const std::string& name, uint32_t index = 0) {
  PydicomFrame result;
  const Bytes input = ReadFileBytes(PydicomTestFile(name));
  result.file = std::make_unique<CDicomFile>(input.data(), input.size());
  if (!ReadEncodedFrame(*result.file, index, result.frame)) ADD_FAILURE() << name << " has no frame " << index;
  for (const auto& fragment : result.frame.m_Fragments)
    result.bytes.insert(result.bytes.end(), fragment.begin(), fragment.end());
  return result;
}

// The frame with its fragments replaced by the bytes.
inline EncodedFrame WithBytes(EncodedFrame frame, const std::vector<uint8_t>& bytes) {
  frame.m_Fragments = {std::span<const uint8_t>(bytes)};
  return frame;
}

// The frame decoded by the adapter; `ok` says whether the adapter gave an image.
template <typename Adapter>
Bytes DecodeWithAdapter(Adapter adapter, const EncodedFrame& frame, bool& ok) {
  Bytes out(DecodedFrameSize(frame));
  ok = adapter(frame, out.data());
  return out;
}

// The first native frame of one of pydicom's files (MR_small.dcm for its compressed twins).
inline Bytes PydicomNativeFrame(const std::string& name) {
  const Bytes input = ReadFileBytes(PydicomTestFile(name));
  const CDicomFile file(input.data(), input.size());
  std::vector<Bytes> frames = InterleavedFrames(file);
  return frames.empty() ? Bytes() : frames[0];
}
