#pragma once
// Deflated Explicit VR Little Endian (PS3.5 A.5): everything after the file meta information,
// or a whole data set sent over the network, is one raw deflate stream (RFC 1951) of an
// explicit VR little endian data set.
#include <cstdint>
#include <string_view>

#include "dicom/DicomTag.h"

inline constexpr wchar_t kDeflatedTransferSyntax[] = L"1.2.840.10008.1.2.1.99";
// What an inflated data set is: the transfer syntax its file meta information names.
inline constexpr wchar_t kExplicitLittleEndianSyntax[] = L"1.2.840.10008.1.2.1";

// The bytes a deflated data set of a file may inflate to, where nothing smaller is set.
inline constexpr uint64_t kMaxInflatedDataSet = uint64_t{2} << 30;

// Whether the transfer syntax UID (ignoring case) is the deflated one.
bool IsDeflatedTransferSyntax(std::wstring_view uid);

enum class InflateResult { Inflated, TooLarge, Broken };

// Inflates the raw deflate stream at `bytes`. Whatever follows the end of the stream is
// ignored (GDCM writes a CRC and a length there). TooLarge when it would inflate to more than
// `maxSize` bytes, Broken when the bytes are no complete deflate stream or memory runs out;
// `inflated` is then empty.
InflateResult InflateDataSet(const uint8_t* bytes, uint64_t size, uint64_t maxSize, HeapBytes& inflated,
                             uint64_t& inflatedSize);
