#pragma once
// Objects as the download keeps them: a secondary capture of one native 8-bit frame with its
// file meta information, for the tests of the export and the zip.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/ElementBuilders.h"
#include "dicom/DicomFile.h"

inline void PutText(CDicomFile& file, uint16_t group, uint16_t element, const std::wstring& vr, std::string text) {
  if (text.empty()) return;
  if (text.size() % 2) text += vr == L"UI" ? '\0' : ' ';
  auto tag = MakeElement(group, element, vr, text);
  file.SetTag(tag.get());
}

// The patient's name and ID, the SOP Instance UID, and a frame of rows x columns pixels whose
// values `pixel` gives from their index.
inline std::unique_ptr<CDicomFile> MakeReceivedObject(
    const std::string& name, const std::string& id, const std::string& instance, uint16_t rows = 1,
    uint16_t columns = 16, const std::function<uint8_t(size_t)>& pixel = [](size_t) { return uint8_t{0x33}; }) {
  const size_t pixelBytes = size_t{rows} * columns;
  auto file = std::make_unique<CDicomFile>(static_cast<const CTagArray*>(nullptr));
  PutText(*file, 0x0008, 0x0016, L"UI", "1.2.840.10008.5.1.4.1.1.7");
  PutText(*file, 0x0008, 0x0018, L"UI", instance);
  PutText(*file, 0x0008, 0x0060, L"CS", "OT");
  PutText(*file, 0x0010, 0x0010, L"PN", name);
  PutText(*file, 0x0010, 0x0020, L"LO", id);
  PutText(*file, 0x0020, 0x000E, L"UI", "1.2.3.9");
  for (const auto& [element, value] :
       {std::pair<uint16_t, uint16_t>{0x0002, 1}, {0x0010, rows}, {0x0011, columns}, {0x0100, 8}}) {
    auto tag = MakeUS(0x0028, element, {value});
    file->SetTag(tag.get());
  }
  PutText(*file, 0x0028, 0x0004, L"CS", "MONOCHROME2");
  auto pixels = std::make_unique<CDicomTag7FE0>();
  pixels->SetVR(L"OB");
  HeapBytes frame(static_cast<uint8_t*>(malloc(pixelBytes)));
  for (size_t i = 0; i < pixelBytes; ++i) frame.get()[i] = pixel(i);
  pixels->m_Frames.push_back(std::move(frame));
  pixels->m_FrameLengths.push_back(static_cast<uint32_t>(pixelBytes));
  file->AttachTag(std::move(pixels));
  file->m_ExplicitVR = true;
  file->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  return file;
}
