// The stream reader on small streams built here: encodings and their retry, Part 10 group 0002,
// sequences, Pixel Data, big-endian swapping, the copy without Pixel Data, and input that lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/AllocationCap.h"
#include "dicom/DicomFile.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

// A failure prints as what it says rather than as its bytes.
static void PrintTo(ReadFailure failure, std::ostream* out) { *out << ReadFailureText(failure); }

namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFF;

// Writes DICOM elements in one encoding.
class Stream {
 public:
  Stream(bool explicitVR = true, bool littleEndian = true) : m_Explicit(explicitVR), m_Little(littleEndian) {}

  // A 128-byte preamble, "DICM" and group 0002 (explicit VR little endian) naming the syntax.
  static Stream Part10(const std::string& syntax, bool explicitVR = true, bool littleEndian = true) {
    Stream meta(true, true);
    meta.m_Bytes.assign(128, '\0');
    meta.m_Bytes += "DICM";
    meta.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.Element(0x0002, 0x0010, "UI", Padded(syntax, '\0'));
    Stream stream(explicitVR, littleEndian);
    stream.m_Bytes = meta.m_Bytes;
    return stream;
  }

  static std::string Padded(std::string text, char pad) {
    if (text.size() % 2) text += pad;
    return text;
  }

  Stream& U16(uint16_t v) {
    char b[2];
    m_Little ? StoreLE16(b, v) : StoreBE16(b, v);
    m_Bytes.append(b, 2);
    return *this;
  }
  Stream& U32(uint32_t v) {
    char b[4];
    m_Little ? StoreLE32(b, v) : StoreBE32(b, v);
    m_Bytes.append(b, 4);
    return *this;
  }
  Stream& Raw(const std::string& bytes) {
    m_Bytes += bytes;
    return *this;
  }
  Stream& Tag(uint16_t group, uint16_t element) { return U16(group).U16(element); }
  // Notes where the next byte will go: the byte a read of a lying stream stops at.
  Stream& Mark(uint64_t& at) {
    at = m_Bytes.size();
    return *this;
  }

  // Tag, VR (explicit VR) and length; long-length VRs get the reserved field and 32 bits.
  Stream& Header(uint16_t group, uint16_t element, const std::string& vr, uint32_t length) {
    Tag(group, element);
    if (!m_Explicit) return U32(length);
    m_Bytes += vr;
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UN", "UC", "UT", "UR", "OD", "OL", "OV", "SV", "UV"};
    for (const char* code : kLong)
      if (vr == code) return U16(0).U32(length);
    return U16(static_cast<uint16_t>(length));
  }
  Stream& Element(uint16_t group, uint16_t element, const std::string& vr, const std::string& value) {
    return Header(group, element, vr, static_cast<uint32_t>(value.size())).Raw(value);
  }
  Stream& Text(uint16_t group, uint16_t element, const std::string& vr, const std::string& text) {
    return Element(group, element, vr, Padded(text, vr == "UI" ? '\0' : ' '));
  }
  Stream& US(uint16_t group, uint16_t element, uint16_t value) {
    Header(group, element, "US", 2);
    return U16(value);
  }
  Stream& Item(uint32_t length = kUndefined) { return Tag(0xFFFE, 0xE000).U32(length); }
  Stream& ItemEnd() { return Tag(0xFFFE, 0xE00D).U32(0); }
  Stream& SequenceEnd() { return Tag(0xFFFE, 0xE0DD).U32(0); }

  // Six ordinary elements of groups 0008 to 0020: enough for a data set to count.
  Stream& Patient() {
    Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Text(0x0008, 0x0018, "UI", "1.2.3.4");
    Text(0x0008, 0x0060, "CS", "OT");
    Text(0x0010, 0x0010, "PN", "Doe^Jane");
    Text(0x0010, 0x0020, "LO", "ID1");
    return Text(0x0020, 0x000D, "UI", "1.2.3.5");
  }
  // The image attributes of `frames` frames of rows x columns, `bits` bits, `samples` samples.
  Stream& Image(uint16_t rows, uint16_t columns, uint16_t bits, uint16_t samples, int frames,
                const std::string& photometric = "MONOCHROME2") {
    US(0x0028, 0x0002, samples);
    Text(0x0028, 0x0004, "CS", photometric);
    if (frames) Text(0x0028, 0x0008, "IS", std::to_string(frames));
    US(0x0028, 0x0010, rows);
    US(0x0028, 0x0011, columns);
    return US(0x0028, 0x0100, bits);
  }

  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_Bytes.data()); }
  size_t size() const { return m_Bytes.size(); }

  std::string m_Bytes;
  bool m_Explicit, m_Little;
};

std::string Filled(size_t count, char byte) { return std::string(count, byte); }

// The state of an object after Clear (and so after a failed read).
void ExpectEmpty(const CDicomHeader& header) {
  EXPECT_TRUE(header.m_Tags.empty());
  EXPECT_FALSE(header.m_HasPreamble);
  EXPECT_TRUE(header.m_ExplicitVR);
  EXPECT_TRUE(header.m_LittleEndian);
  EXPECT_EQ(header.m_Input, nullptr);
  EXPECT_EQ(header.m_InputSize, 0u);
  EXPECT_EQ(header.m_Position, 0u);
  EXPECT_EQ(header.m_Rows, 0u);
  EXPECT_EQ(header.m_FrameCount, 0u);
}

bool Reads(const Stream& stream) {
  CDicomHeader header;
  const bool ok = header.LoadFromMemory(stream.data(), stream.size());
  if (!ok) ExpectEmpty(header);
  // A read that fails says why; one that succeeds has nothing to say.
  EXPECT_EQ(header.m_ReadFailure == ReadFailure::None, ok);
  return ok;
}

// A stream that must not read, why, and the byte the read stops at.
struct Failing {
  const char* what;
  Stream stream;
  ReadFailure failure;
  uint64_t at;
};

void ExpectFailures(const std::vector<Failing>& cases) {
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.what);
    CDicomHeader header;
    EXPECT_FALSE(header.LoadFromMemory(c.stream.data(), c.stream.size()));
    ExpectEmpty(header);
    EXPECT_EQ(header.m_ReadFailure, c.failure);
    EXPECT_EQ(header.m_ReadFailurePosition, c.at);
  }
}

// Why the stream does not read (None when it does).
ReadFailure FailureOf(const Stream& stream) {
  CDicomHeader header;
  header.LoadFromMemory(stream.data(), stream.size());
  return header.m_ReadFailure;
}

std::string TextOf(const CTagArray& set, uint16_t group, uint16_t element) {
  const CDicomTag* tag = set.FindTag(group, element);
  return tag ? NarrowLatin1(tag->GetText(kWholeValue)) : "(absent)";
}

const CDicomTag7FE0* PixelsOf(const CTagArray& set) {
  return dynamic_cast<const CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
}

TEST(DicomReader, NullBufferFails) {
  CDicomHeader header;
  EXPECT_FALSE(header.LoadFromMemory(nullptr, 10));
  ExpectEmpty(header);
}

TEST(DicomReader, BareImplicitStreamParsesWhateverItsElementCount) {
  Stream six(false);
  six.Patient();
  CDicomFile file(six.data(), six.size());
  ASSERT_EQ(file.m_Tags.size(), 6u);
  EXPECT_EQ(file.FindTag(0x0002, 0x0010), nullptr);  // implicit VR is the first guess of a short stream
  EXPECT_FALSE(file.m_ExplicitVR);
  EXPECT_TRUE(file.m_ReadAsImplicitVR);
  EXPECT_EQ(NarrowLatin1(file.GetPatientName(kWholeValue)), "Doe^Jane");
  EXPECT_EQ(file.m_Tags[1]->m_Representation.m_VR, L"UI");  // from the dictionary
  EXPECT_EQ(file.m_ReadFailure, ReadFailure::None);

  // A Raw Data object of its UIDs and the patient's name, and a data set of one element.
  Stream five(false);
  five.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.66").Text(0x0008, 0x0018, "UI", "1.3");
  five.Text(0x0010, 0x0010, "PN", "A").Text(0x0020, 0x000D, "UI", "1.4").Text(0x0020, 0x000E, "UI", "1.5");
  Stream one(false);
  one.Text(0x0008, 0x0018, "UI", "1.6");
  for (const auto& [stream, count] : {std::pair{&five, 5u}, std::pair{&one, 1u}}) {
    CDicomFile few(stream->data(), stream->size());
    EXPECT_EQ(few.m_Tags.size(), count);
    EXPECT_FALSE(few.m_ExplicitVR);
  }
  EXPECT_EQ(NarrowLatin1(CDicomFile(five.data(), five.size()).GetSeriesInstanceUID()), "1.5");
  // Nothing at all is no data set.
  EXPECT_FALSE(Reads(Stream(false)));
  EXPECT_EQ(FailureOf(Stream(false)), ReadFailure::NotDicom);
}

TEST(DicomReader, BareExplicitStreamIsRecognisedByTheVRAtOffsetFour) {
  Stream stream(true);
  stream.Text(0x0008, 0x0005, "CS", "ISO_IR 100").Patient().Text(0x0020, 0x4000, "LT", Filled(80, 'x'));
  ASSERT_GE(stream.size(), 132u);
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_TRUE(file.m_ExplicitVR);
  EXPECT_FALSE(file.m_HasPreamble);
  EXPECT_EQ(file.FindTag(0x0002, 0x0010), nullptr);  // found on the first attempt: nothing recorded
}

TEST(DicomReader, ShortBareExplicitStreamParsesOnTheRetry) {
  Stream stream(true);
  stream.Patient();
  ASSERT_LT(stream.size(), 132u);
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_TRUE(file.m_ExplicitVR);
  EXPECT_FALSE(file.m_ReadAsImplicitVR);
  EXPECT_EQ(TextOf(file, 0x0002, 0x0010), "1.2.840.10008.1.2.1");
  EXPECT_EQ(file.FindTag(0x0002, 0x0010)->GetLength(), 20u);  // padded with a NUL
}

TEST(DicomReader, FirstTagAboveGroupAndElement28InBothByteOrdersIsRejected) {
  Stream stream(false);
  stream.Text(0x0008, 0x0060, "CS", "OT").Patient();
  EXPECT_FALSE(Reads(stream));
  EXPECT_EQ(FailureOf(stream), ReadFailure::NotDicom);
}

TEST(DicomReader, Part10WithImplicitDataSetUnderAnExplicitSyntaxParsesOnTheRetry) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1", false);
  stream.Patient();
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_TRUE(file.m_HasPreamble);
  EXPECT_FALSE(file.m_ExplicitVR);
  EXPECT_TRUE(file.m_ReadAsImplicitVR);
  EXPECT_EQ(TextOf(file, 0x0002, 0x0010), "1.2.840.10008.1.2");
  EXPECT_EQ(memcmp(file.m_Magic, "DICM", 4), 0);
}

// What a failed attempt read must not survive into the attempt that succeeds: here the
// explicit-VR attempt finds a rescale intercept and Pixel Data in what is, in implicit VR, the
// value of one private element. That Pixel Data has no image attributes before it, so the
// wrong encoding fails as frames without a size: a failure the retry must follow too.
TEST(DicomReader, TheRetryStartsFromCleanPixelAttributes) {
  Stream fake(true);
  fake.Text(0x0028, 0x1052, "DS", "-100").Element(0x7FE0, 0x0010, "OB", "abcd");
  const uint32_t privateLength = 0x00004F4C;  // the bytes "LO" 00 00: explicit VR LO of length 0
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1", false);
  stream.Tag(0x0009, 0x0010).U32(privateLength).Raw(fake.m_Bytes).Raw(Filled(privateLength - fake.size(), '\0'));
  stream.Patient();
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_FALSE(file.m_ExplicitVR);
  EXPECT_EQ(file.FindTag(0x0028, 0x1052), nullptr);
  EXPECT_FALSE(file.m_RescalePresent);
  EXPECT_EQ(file.m_RescaleIntercept, 0.0);
}

TEST(DicomReader, Part10WithoutSyntaxIsImplicitLittleEndian) {
  Stream stream(false);
  stream.m_Bytes.assign(128, '\x55');
  stream.Raw("DICM");
  Stream meta(true);
  meta.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
  stream.Raw(meta.m_Bytes).Patient();
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_FALSE(file.m_ExplicitVR);
  EXPECT_EQ(file.m_Preamble[0], 0x55);
  EXPECT_EQ(NarrowLatin1(file.GetPatientID(kWholeValue)), "ID1");
}

TEST(DicomReader, BrokenMetaGroupFails) {
  auto preamble = [] {
    Stream stream(true);
    stream.m_Bytes.assign(128, '\0');
    return stream.Raw("DICM");
  };
  uint64_t undefinedAt, pastTheEndAt, cutAt;
  Stream undefinedLength = preamble(), pastTheEnd = preamble(), cut = preamble();
  undefinedLength.Header(0x0002, 0x0001, "OB", kUndefined).Mark(undefinedAt).Raw("xx");
  pastTheEnd.Header(0x0002, 0x0002, "UI", 400).Mark(pastTheEndAt).Raw("1.2");
  cut.Tag(0x0002, 0x0010).Mark(cutAt).Raw("U");
  ExpectFailures({{"undefined length", undefinedLength, ReadFailure::LengthMismatch, undefinedAt},
                  {"value past the end", pastTheEnd, ReadFailure::Truncated, pastTheEndAt},
                  {"header cut short", cut, ReadFailure::Truncated, cutAt}});
}

TEST(DicomReader, PapyrusIsRejectedInAnyCase) {
  for (const char* start : {"PAPYRUS", "papyrus"}) {
    Stream stream(false);
    stream.m_Bytes = start + Filled(121, '\0');
    stream.Raw("DICM").Raw(Stream::Part10("1.2.840.10008.1.2").m_Bytes.substr(132));
    stream.Patient();
    EXPECT_FALSE(Reads(stream)) << start;
    EXPECT_EQ(FailureOf(stream), ReadFailure::NotDicom) << start;
  }
}

TEST(DicomReader, TrailingBytesFail) {
  for (int spare = 0; spare <= 3; ++spare) {
    Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
    stream.Patient().Raw(Filled(static_cast<size_t>(spare), '\0'));
    EXPECT_EQ(Reads(stream), spare == 0) << spare;
    EXPECT_EQ(FailureOf(stream), spare == 0 ? ReadFailure::None : ReadFailure::Truncated) << spare;
  }
}

TEST(DicomReader, GroupsThatEndTheRead) {
  Stream group8000 = Stream::Part10("1.2.840.10008.1.2.1");
  group8000.Patient().Text(0x8000, 0x0010, "LO", "x");
  EXPECT_FALSE(Reads(group8000));
  EXPECT_EQ(FailureOf(group8000), ReadFailure::UnexpectedTag);

  Stream lateGroup0 = Stream::Part10("1.2.840.10008.1.2.1");
  for (uint16_t e = 1; e <= 50; ++e) lateGroup0.Text(0x0009, e, "LO", "v");
  Stream early = lateGroup0;
  lateGroup0.Element(0x0000, 0x0000, "UL", std::string(4, '\0'));
  EXPECT_FALSE(Reads(lateGroup0));  // more than 50 stored before it
  EXPECT_EQ(FailureOf(lateGroup0), ReadFailure::UnexpectedTag);

  early.m_Bytes = Stream::Part10("1.2.840.10008.1.2.1").m_Bytes;
  early.Element(0x0000, 0x0000, "UL", std::string(4, '\0')).Patient();
  CDicomFile file(early.data(), early.size());
  EXPECT_FALSE(file.m_Tags.empty());
  EXPECT_TRUE(file.m_GroupLengths);  // an element 0000 was read
}

TEST(DicomReader, GroupLengthsPresentOnlyForTopLevelElementZeroOfTheDataSet) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
  stream.m_Bytes.insert(132, std::string("\2\0\0\0UL\4\0\0\0\0\0", 12));  // (0002,0000) does not count
  stream.Patient();
  stream.Header(0x0040, 0xA730, "SQ", kUndefined).Item().Element(0x0040, 0x0000, "UL", std::string(4, '\0'));
  stream.ItemEnd().SequenceEnd();
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_FALSE(file.m_GroupLengths);
}

// Native Pixel Data: one buffer per frame, of rows x columns x bits x samples / 8 bytes
// (two thirds of that for the 4:2:2 YCbCr of YBR_FULL_422 and YBR_PARTIAL_422).
TEST(DicomReader, NativeFrameSizes) {
  struct Case {
    uint16_t rows, columns, bits, samples;
    int frames;
    const char* photometric;
    uint32_t frameSize;
  };
  const Case cases[] = {
      {512, 512, 16, 1, 2, "MONOCHROME2", 524288},
      {100, 100, 8, 3, 0, "YBR_FULL_422", 20000},
      {10, 6, 8, 3, 3, "YBR_PARTIAL_422", 120},
      {4, 4, 1, 1, 3, "MONOCHROME2", 2},
      {2, 2, 8, 0, 1, "MONOCHROME2", 4},  // samples 0 count as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameSize);
    const uint32_t frames = c.frames ? static_cast<uint32_t>(c.frames) : 1;
    std::string value;
    for (uint32_t i = 0; i < frames * c.frameSize; ++i) value += static_cast<char>(i * 7 + 1);
    Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
    stream.Patient().Image(c.rows, c.columns, c.bits, c.samples, c.frames, c.photometric);
    stream.Element(0x7FE0, 0x0010, "OB", Stream::Padded(value, '\0'));
    CDicomFile file(stream.data(), stream.size());
    const CDicomTag7FE0* pixels = PixelsOf(file);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->m_Frames.size(), frames);
    EXPECT_EQ(file.m_FrameCount, frames);
    for (uint32_t k = 0; k < frames; ++k) {
      ASSERT_EQ(pixels->m_FrameLengths[k], c.frameSize);
      EXPECT_EQ(memcmp(pixels->m_Frames[k].get(), value.data() + k * c.frameSize, c.frameSize), 0);
    }
    EXPECT_EQ(pixels->m_Data.m_Bytes, nullptr);
    EXPECT_EQ(pixels->m_ValueOffset, stream.size() - Stream::Padded(value, '\0').size());
  }
}

// Native Pixel Data is kept byte for byte: frames that do not end on a byte stay in the value
// (each found by its bit offset), and bytes beyond the frames go into one more buffer.
TEST(DicomReader, ValuesThatFramesDoNotCoverAreKeptWhole) {
  struct Case {
    const char* what;
    uint16_t rows, columns, bits;
    std::string frames;  // Number of Frames
    std::string value;
    std::vector<uint32_t> bufferLengths;  // empty: the value stays the element's own
    std::vector<uint64_t> bitOffsets;     // of the frames the frame count names
  };
  const std::string ones = std::string(9, '\xff') + "\x07";  // 75 bits
  const Case cases[] = {
      {"1 bit, 3 frames of 25 bits", 5, 5, 1, "3", ones, {}, {0, 25, 50}},
      {"12 bits packed, 2 frames of 180 bits", 3, 5, 12, "2", Filled(45, 'p') + '\0', {}, {0, 180}},
      {"1 bit in whole bytes", 4, 4, 1, "3", "abcdef", {2, 2, 2}, {0, 16, 32}},
      {"3 frames of data, Number of Frames 1A", 4, 4, 8, "1A", Filled(48, 'q'), {16, 32}, {0}},
      {"padding after the frame", 4, 4, 8, "1", Filled(20, 'r'), {16, 4}, {0}},
      {"the pad byte of an odd frame", 3, 3, 8, "1", Filled(9, 's') + '\0', {9}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
    stream.Patient().Image(c.rows, c.columns, c.bits, 1, 0).Text(0x0028, 0x0008, "IS", c.frames);
    stream.Element(0x7FE0, 0x0010, "OB", c.value);
    CDicomFile file(stream.data(), stream.size());
    const CDicomTag7FE0* pixels = PixelsOf(file);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->m_FrameLengths, c.bufferLengths);
    std::string kept;
    for (size_t k = 0; k < pixels->m_Frames.size(); ++k)
      kept.append(reinterpret_cast<const char*>(pixels->m_Frames[k].get()), pixels->m_FrameLengths[k]);
    if (c.bufferLengths.empty())
      kept.assign(reinterpret_cast<const char*>(pixels->m_Data.m_Bytes.get()), pixels->StoredLength());
    EXPECT_EQ(kept, c.value.substr(0, kept.size()));
    EXPECT_GE(kept.size() + 1, c.value.size());
    for (size_t k = 0; k <= c.bitOffsets.size(); ++k) {
      uint64_t offset = 0;
      ASSERT_EQ(file.NativeFrameBitOffset(static_cast<uint32_t>(k), offset), k < c.bitOffsets.size()) << k;
      if (k < c.bitOffsets.size()) {
        EXPECT_EQ(offset, c.bitOffsets[k]) << k;
      }
    }
  }
}

// A value too short for the frames its attributes give is kept whole, as it was sent, and the
// data set is read; the bytes of the element after it stay its own. Attributes that give a
// frame no size at all fail the read.
TEST(DicomReader, PixelDataTooShortForItsFramesIsKeptWhole) {
  struct Case {
    const char* what;
    Stream image;
    std::string pixels;
    bool reads;
  };
  auto base = [] { return Stream::Part10("1.2.840.10008.1.2.1").Patient(); };
  Case cases[] = {
      {"two frames, six bytes", base().Image(2, 4, 8, 1, 2), "ABCDEF", true},
      {"frames past the input", base().Image(16, 16, 16, 1, 1), "abcd", true},
      {"16 bits, two and a half frames", base().Image(2, 2, 16, 1, 3), Filled(20, 'g'), true},
      {"planar RGB, half a frame", base().Image(2, 2, 8, 3, 1, "RGB").US(0x0028, 0x0006, 1), Filled(6, 'p'), true},
      {"YBR_FULL_422, one of two frames", base().Image(2, 2, 8, 3, 2, "YBR_FULL_422"), Filled(8, 'y'), true},
      {"huge frame count", base().Image(2, 2, 8, 1, 2000000000), "abcd", true},
      {"bits allocated 0", base().Image(2, 2, 0, 1, 1), "abcd", false},
      {"negative samples", base(), "abcd", false},
      {"huge rows and columns", base(), "abcd", false},
  };
  // Samples as SS -1; rows and columns as UL 2^31-1 each with 16 bits: a frame size past 2^64.
  cases[7].image.Element(0x0028, 0x0002, "SS", std::string("\xFF\xFF", 2)).US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
  cases[7].image.US(0x0028, 0x0100, 8);
  cases[8].image.Element(0x0028, 0x0010, "UL", std::string("\xFF\xFF\xFF\x7F", 4));
  cases[8].image.Element(0x0028, 0x0011, "UL", std::string("\xFF\xFF\xFF\x7F", 4));
  cases[8].image.US(0x0028, 0x0100, 16);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.image.Element(0x7FE0, 0x0010, "OW", c.pixels);
    c.image.Element(0x7FE1, 0x0010, "OB", Filled(16, '\xAB'));
    ASSERT_EQ(Reads(c.image), c.reads);
    if (!c.reads) continue;
    CDicomFile file(c.image.data(), c.image.size());
    const CDicomTag7FE0* pixels = PixelsOf(file);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(pixels->m_Frames.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pixels->m_Data.m_Bytes.get()), pixels->StoredLength()),
              c.pixels);
    EXPECT_EQ(TextOf(file, 0x7FE1, 0x0010), Filled(16, '\xAB'));
  }
}

// Repeated short Pixel Data elements each claim frames many times the size of the stream;
// kept as their values, they hold no more than the stream.
TEST(DicomReader, RepeatedShortPixelDataHoldsNoMoreThanTheStream) {
  for (int repeats : {1, 2, 20}) {
    SCOPED_TRACE(repeats);
    Stream stream = Stream::Part10("1.2.840.10008.1.2.1").Patient().Image(256, 256, 16, 1, 1);
    for (int i = 0; i < repeats; ++i) stream.Element(0x7FE0, 0x0010, "OW", "ab");
    stream.Element(0x7FE1, 0x0010, "OB", Filled(300000, 'x'));
    CDicomFile file(stream.data(), stream.size());
    const CDicomTag7FE0* pixels = PixelsOf(file);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(pixels->m_Frames.empty());
    EXPECT_EQ(pixels->StoredLength(), 2u);
  }
}

TEST(DicomReader, BigEndianValuesAreKeptLittleEndianAndTheInputStaysUnchanged) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.2", true, false);
  stream.Patient().Element(0x0020, 0x4000, "LT", "2.5 ");  // text is never swapped
  stream.Image(1, 2, 16, 1, 1);
  stream.Header(0x0029, 0x1010, "FD", 8).Raw(std::string("\x3F\xF0\0\0\0\0\0\0", 8));  // 1.0
  stream.Element(0x7FE0, 0x0010, "OW", std::string("\x12\x34\xAB\xCD", 4));
  const std::string before = stream.m_Bytes;
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_FALSE(file.m_LittleEndian);
  EXPECT_EQ(stream.m_Bytes, before);
  EXPECT_EQ(file.m_Columns, 2u);
  const CDicomTag* columns = file.FindTag(0x0028, 0x0011);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(columns->m_Data.m_Bytes.get()), 2), std::string("\2\0", 2));
  EXPECT_EQ(file.FindTag(0x0029, 0x1010)->GetFloat(), 1.0);
  EXPECT_EQ(TextOf(file, 0x0020, 0x4000), "2.5 ");
  const CDicomTag7FE0* pixels = PixelsOf(file);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(pixels->m_Frames.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pixels->m_Frames[0].get()), 4), "\x34\x12\xCD\xAB");
}

TEST(DicomReader, BigEndianWordsStayPairedAcrossOddFrames) {
  // Three frames of 3 bytes in one big-endian OW value: words span the frame borders.
  Stream stream = Stream::Part10("1.2.840.10008.1.2.2", true, false);
  stream.Patient().Image(1, 3, 8, 1, 3);
  stream.Element(0x7FE0, 0x0010, "OW", "ABCDEFGHIJ");  // 9 bytes of frames, padded to 10
  CDicomFile file(stream.data(), stream.size());
  const CDicomTag7FE0* pixels = PixelsOf(file);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(pixels->m_Frames.size(), 3u);
  std::string all;
  for (const auto& frame : pixels->m_Frames) all.append(reinterpret_cast<const char*>(frame.get()), 3);
  EXPECT_EQ(all, "BADCFEHGJ");
}

// A received stream's native frames are kept where they arrived, as blocks of its arrival
// buffer, unless they must be swapped; either way they keep their bytes when the buffer goes
// on with the next arrival and when it is gone.
TEST(DicomReader, NativeFramesOfAnArrivalStayWhereTheyArrived) {
  struct Case {
    const char* what;
    bool littleEndian;
    const char* vr;
    bool kept;
  } cases[] = {
      {"little endian OB", true, "OB", true},
      {"little endian OW", true, "OW", true},
      {"big endian OB, whose bytes are not swapped", false, "OB", true},
      {"big endian OW, whose words are swapped into copies", false, "OW", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr uint32_t kFrameSize = 64 * 64 * 2;
    std::string value;
    for (uint32_t i = 0; i < 3 * kFrameSize + 2; ++i)
      value += static_cast<char>(i * 13 + 5);  // 2 bytes past the frames
    Stream stream =
        Stream::Part10(c.littleEndian ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2", true, c.littleEndian);
    stream.Patient().Image(64, 64, 16, 1, 3);
    stream.Element(0x7FE0, 0x0010, c.vr, value);
    std::unique_ptr<CDicomFile> file;
    std::vector<std::string> expected;  // the frames and the rest, as the reader gives them
    {
      ArrivalBuffer arrival(uint64_t{1} << 30);
      ASSERT_TRUE(arrival.Append(stream.data(), stream.size()));
      file = std::make_unique<CDicomFile>(arrival.Data(), arrival.Size(), kMaxInflatedDataSet, &arrival);
      const CDicomTag7FE0* pixels = PixelsOf(*file);
      ASSERT_NE(pixels, nullptr);
      ASSERT_EQ(pixels->m_Frames.size(), 4u);
      const uint8_t* valueInArrival = arrival.Data() + pixels->m_ValueOffset;
      for (size_t k = 0; k < pixels->m_Frames.size(); ++k) {
        const uint8_t* frame = pixels->m_Frames[k].get();
        EXPECT_EQ(frame == valueInArrival + k * kFrameSize, c.kept) << k;
        std::string bytes = value.substr(k * kFrameSize, pixels->m_FrameLengths[k]);
        if (!c.littleEndian && std::string(c.vr) == "OW")
          for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), pixels->m_FrameLengths[k]), bytes) << k;
        expected.push_back(bytes);
      }
      arrival.Clear();
      ASSERT_TRUE(
          arrival.Append(reinterpret_cast<const uint8_t*>(Filled(stream.size(), '\x77').data()), stream.size()));
    }
    const CDicomTag7FE0* pixels = PixelsOf(*file);
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(pixels->m_Frames[k].get()), pixels->m_FrameLengths[k]),
                expected[k])
          << k;
  }
}

TEST(DicomReader, EncapsulatedPixelDataKeepsOffsetTableAndEveryFragment) {
  struct Case {
    const char* what;
    bool delimiter;
  };
  for (const Case c : {Case{"with delimiter", true}, Case{"ending with the input", false}}) {
    SCOPED_TRACE(c.what);
    Stream stream = Stream::Part10("1.2.840.10008.1.2.4.70");
    stream.Patient().Image(8, 8, 8, 1, 0);
    // One frame in three fragments: the reader keeps them all.
    stream.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0);
    stream.Item(4).Raw("\xFF\xD8..").Item(2).Raw("..").Item(6).Raw("..\xFF\xD9..");
    if (c.delimiter) stream.SequenceEnd();
    CDicomFile file(stream.data(), stream.size());
    const CDicomTag7FE0* pixels = PixelsOf(file);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->m_Children.size(), 4u);
    EXPECT_EQ(pixels->m_Children[0]->GetLength(), 0u);
    EXPECT_EQ(pixels->m_Children[1]->GetLength(), 4u);
    EXPECT_EQ(pixels->m_Children[3]->GetLength(), 6u);
    EXPECT_EQ(memcmp(pixels->m_Children[3]->m_Data.m_Bytes.get(), "..\xFF\xD9..", 6), 0);
    EXPECT_EQ(pixels->m_Children[2]->m_Parent, pixels);
    EXPECT_TRUE(pixels->m_Frames.empty());
    EXPECT_EQ(file.m_CompressionName, L"JPEG Lossless");
  }
}

TEST(DicomReader, EncapsulatedPixelDataOfDefinedLength) {
  Stream good = Stream::Part10("1.2.840.10008.1.2.5");
  good.Patient().Image(8, 8, 8, 1, 0);
  good.Header(0x7FE0, 0x0010, "OB", 8 + 4 + 8 + 6).Item(4).Raw(std::string(4, '\0')).Item(6).Raw("rle...");
  CDicomFile file(good.data(), good.size());
  ASSERT_NE(PixelsOf(file), nullptr);
  EXPECT_EQ(PixelsOf(file)->m_Children.size(), 2u);

  uint64_t at;
  Stream lying = Stream::Part10("1.2.840.10008.1.2.5");
  lying.Patient().Image(8, 8, 8, 1, 0);
  lying.Header(0x7FE0, 0x0010, "OB", 8 + 4 + 8 + 6).Item(4).Raw(std::string(4, '\0')).Item(10).Mark(at).Raw("rle...");
  lying.Text(0x7FE1, 0x0010, "LO", "tail");
  ExpectFailures({{"a fragment that claims more than the element holds", lying, ReadFailure::LengthMismatch, at}});
}

Stream WithSequence(uint32_t sequenceLength, uint32_t itemLength, const std::string& content) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
  stream.Patient();
  stream.Header(0x0040, 0xA730, "SQ", sequenceLength).Item(itemLength).Raw(content);
  return stream.Text(0x0040, 0xA731, "LO", "behind");
}

TEST(DicomReader, DefinedLengthSequencesAreCheckedByStreamPositions) {
  Stream inner(true);
  inner.Element(0x0040, 0xA010, "CS", "CONTAINS").Element(0x0040, 0xA160, "UT", "odd");  // UT of 3: padded
  const uint32_t content = static_cast<uint32_t>(inner.size());
  struct Case {
    const char* what;
    uint32_t sequenceLength, itemLength;
    bool reads;
  };
  const Case cases[] = {
      {"exact", content + 8, content, true},
      {"sequence longer than its items", content + 10, content, false},
      {"sequence shorter than its items", content + 6, content, false},
      {"item longer than its sequence", content + 8, content + 4, false},
      {"item shorter than its elements", content + 8, content - 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream stream = WithSequence(c.sequenceLength, c.itemLength, inner.m_Bytes);
    CDicomFile file(stream.data(), stream.size());
    EXPECT_EQ(!file.m_Tags.empty(), c.reads);
    EXPECT_EQ(file.m_ReadFailure, c.reads ? ReadFailure::None : ReadFailure::LengthMismatch);
    if (!c.reads) continue;
    const CDicomTag* sequence = file.FindTag(0x0040, 0xA730);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->m_Children.size(), 1u);
    const CDicomTag& item = *sequence->m_Children[0];
    ASSERT_EQ(item.m_Children.size(), 2u);
    EXPECT_EQ(item.m_Children[1]->GetLength(), 4u);  // "odd " in memory
    EXPECT_EQ(item.GetLength(), content + 1);       // the item's length follows what it now holds
    EXPECT_EQ(item.m_Parent, sequence);
    EXPECT_EQ(item.m_Children[0]->m_Parent, &item);
    EXPECT_EQ(TextOf(file, 0x0040, 0xA731), "behind");
  }
}

// Some senders close a sequence of defined length with the sequence delimiter as well, after
// its last item or as all it holds. The items before the delimiter are kept; the sequence still
// spans its length, so the data set (or the item around it) reads on where that length ends,
// and nothing between the delimiter and that end becomes an item. Written back, the sequence
// holds its items alone.
TEST(DicomReader, SequenceDelimiterEndsASequenceOfDefinedLength) {
  auto item = [](const std::string& value, const std::string& meaning) {
    Stream content(true);
    content.Text(0x0008, 0x0100, "SH", value).Text(0x0008, 0x0104, "LO", meaning);
    return Stream(true).Item(static_cast<uint32_t>(content.size())).Raw(content.m_Bytes).m_Bytes;
  };
  const std::string first = item("121", "First"), second = item("122", "Second");
  const std::string delimiter = Stream(true).SequenceEnd().m_Bytes;
  // A sequence inside an item of defined length, closed by the delimiter, and an element after it.
  Stream inner(true);
  inner.Text(0x0040, 0xA010, "CS", "CONTAINS").Header(0x0040, 0xA730, "SQ", static_cast<uint32_t>(first.size() + 8));
  inner.Raw(first).Raw(delimiter).Text(0x0040, 0xA160, "UT", "after");
  const std::string nested = Stream(true).Item(static_cast<uint32_t>(inner.size())).Raw(inner.m_Bytes).m_Bytes;
  struct Case {
    const char* what;
    std::string content;  // the sequence's bytes; its length is their count
    std::vector<std::string> meanings;
    ReadFailure failure;
  };
  const Case cases[] = {
      {"after the last item", first + second + delimiter, {"First", "Second"}, ReadFailure::None},
      {"as all it holds", delimiter, {}, ReadFailure::None},
      {"before an item", first + delimiter + second, {"First"}, ReadFailure::None},
      {"before bytes that are no item", first + delimiter + "\x01\x02\x03\x04", {"First"}, ReadFailure::None},
      {"in a sequence inside an item", nested, {"First"}, ReadFailure::None},
      {"cut by the sequence's end", first + delimiter.substr(0, 4), {}, ReadFailure::LengthMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
    stream.Patient().Header(0x0040, 0xA730, "SQ", static_cast<uint32_t>(c.content.size())).Raw(c.content);
    stream.Text(0x0040, 0xA731, "LO", "behind");
    CDicomFile file(stream.data(), stream.size());
    EXPECT_EQ(file.m_ReadFailure, c.failure);
    if (c.failure != ReadFailure::None) continue;
    EXPECT_EQ(TextOf(file, 0x0040, 0xA731), "behind");
    CDicomTag* sequence = file.FindTag(0x0040, 0xA730);
    ASSERT_NE(sequence, nullptr);
    const bool inItem = c.content == nested;
    const CDicomTag* holder = sequence;
    if (inItem) {
      ASSERT_EQ(sequence->m_Children.size(), 1u);
      const CDicomTag& outer = *sequence->m_Children[0];
      ASSERT_EQ(outer.m_Children.size(), 3u);
      EXPECT_EQ(TrimWhite(NarrowLatin1(outer.m_Children[2]->GetText(kWholeValue))), "after");
      holder = outer.m_Children[1].get();
    }
    std::vector<std::string> meanings;
    for (const auto& kept : holder->m_Children) {
      EXPECT_EQ(kept->m_Parent, holder);
      const CDicomTag* meaning = kept->FindChild(0x0008, 0x0104);
      ASSERT_NE(meaning, nullptr);
      meanings.push_back(TrimWhite(NarrowLatin1(meaning->GetText(kWholeValue))));
    }
    EXPECT_EQ(meanings, c.meanings);
    // The sequence's length is that of what it keeps.
    uint64_t kept = 0;
    for (const auto& child : holder->m_Children) kept += file.ItemEncodedSize(*child);
    EXPECT_EQ(holder->GetLength(), kept);

    const std::string path = testing::TempDir() + "delimited.dcm";
    ASSERT_TRUE(file.SaveAs(WideFromUtf8(path)));
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.find(delimiter), std::string::npos);
    const CDicomFile again(reinterpret_cast<const uint8_t*>(written.data()), written.size());
    ASSERT_NE(again.FindTag(0x0040, 0xA730), nullptr);
    EXPECT_EQ(again.FindTag(0x0040, 0xA730)->m_Children.size(), sequence->m_Children.size());
    EXPECT_EQ(TextOf(again, 0x0040, 0xA731), "behind");
    std::remove(path.c_str());
  }
}

TEST(DicomReader, UndefinedLengthSequencesAndItems) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
  stream.Patient();
  stream.Header(0x0040, 0xA730, "SQ", kUndefined);
  stream.Item().Text(0x0040, 0xA010, "CS", "HAS PROPERTIES").ItemEnd();
  stream.Item(0);
  stream.Item().Header(0x0040, 0xA730, "SQ", kUndefined).Item().Text(0x0040, 0xA160, "UT", "deep").ItemEnd();
  stream.SequenceEnd().ItemEnd();
  stream.SequenceEnd();
  CDicomFile file(stream.data(), stream.size());
  const CDicomTag* sequence = file.FindTag(0x0040, 0xA730);
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->m_Children.size(), 3u);
  EXPECT_TRUE(sequence->m_Children[1]->m_Children.empty());
  const CDicomTag* nested = sequence->m_Children[2]->FindChild(0x0040, 0xA730);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->m_Children[0]->m_Children[0]->GetText(kWholeValue), L"deep");

  uint64_t badDelimiterAt, notAnItemAt;
  Stream badDelimiter = Stream::Part10("1.2.840.10008.1.2.1");
  badDelimiter.Patient().Header(0x0040, 0xA730, "SQ", kUndefined).Item().Text(0x0040, 0xA010, "CS", "X");
  badDelimiter.Tag(0xFFFE, 0xE00D).Mark(badDelimiterAt).U32(4).SequenceEnd();
  // An element where the first item must begin: the read stops behind its tag.
  Stream notAnItem = Stream::Part10("1.2.840.10008.1.2.1");
  notAnItem.Patient().Header(0x0040, 0xA730, "SQ", kUndefined);
  notAnItem.Tag(0x0040, 0xA010).Mark(notAnItemAt).Raw("CS").U16(2).Raw("X ").SequenceEnd();
  ExpectFailures({{"item delimiter with a length", badDelimiter, ReadFailure::LengthMismatch, badDelimiterAt},
                  {"element in place of an item", notAnItem, ReadFailure::UnexpectedTag, notAnItemAt}});
}

// Sequences nested `depth` deep in implicit VR, each of undefined length.
Stream Nested(int depth) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2", false);
  stream.Patient();
  for (int i = 0; i < depth; ++i) stream.Header(0x0040, 0xA730, "SQ", kUndefined).Item();
  stream.Text(0x0040, 0xA160, "UT", "core");
  for (int i = 0; i < depth; ++i) stream.ItemEnd().SequenceEnd();
  return stream;
}

int SequenceDepth(const CDicomTag& element) {
  int deepest = 0;
  for (const auto& item : element.m_Children)
    for (const auto& child : item->m_Children) deepest = std::max(deepest, SequenceDepth(*child));
  return element.m_Children.empty() ? 0 : deepest + 1;
}

TEST(DicomReader, NestingIsCappedAt64) {
  EXPECT_TRUE(Reads(Nested(64)));
  EXPECT_FALSE(Reads(Nested(65)));
  EXPECT_EQ(FailureOf(Nested(65)), ReadFailure::BeyondLimits);
  // The retry in explicit VR may make some other sense of 3 MB of headers; what it must
  // never do is build (or recurse into) the deep tree.
  const Stream deep = Nested(100000);
  CDicomFile file(deep.data(), deep.size());
  for (const auto& tag : file.m_Tags) EXPECT_LE(SequenceDepth(*tag), 64);
  EXPECT_EQ(file.FindTag(0x0040, 0xA160), nullptr);
}

// Data sets in which each of `count` elements makes the reader walk the elements stored before
// it: out of order, Pixel Data after many elements of groups up to 0028, or a bare stream's
// transfer syntax after many other elements of group 0002.
enum class WalkShape { Descending, RepeatedPixelData, RepeatedBareSyntax };

Stream EveryElementWalks(WalkShape shape, int count) {
  Stream stream = shape == WalkShape::RepeatedBareSyntax ? Stream() : Stream::Part10("1.2.840.10008.1.2.1");
  if (shape == WalkShape::RepeatedBareSyntax) {
    for (int i = 0; i < count; ++i) stream.Element(0x0002, 0x0001, "OB", "");
    for (int i = 0; i < count; ++i) stream.Text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    return stream.Patient();
  }
  stream.Patient();
  for (int i = 0; i < count; ++i) {
    if (shape == WalkShape::Descending) stream.Element(0x0009, static_cast<uint16_t>(0xFFFF - i), "LO", "");
    if (shape == WalkShape::RepeatedPixelData) stream.Element(0x0021, static_cast<uint16_t>(0x1000 + i), "LO", "");
  }
  if (shape == WalkShape::RepeatedPixelData)
    for (int i = 0; i < count; ++i) stream.Element(0x7FE0, 0x0010, "OB", "");
  return stream;
}

TEST(DicomReader, WalksOverTheStoredElementsAreBounded) {
  for (WalkShape shape : {WalkShape::Descending, WalkShape::RepeatedPixelData, WalkShape::RepeatedBareSyntax}) {
    EXPECT_TRUE(Reads(EveryElementWalks(shape, 100))) << static_cast<int>(shape);
    EXPECT_FALSE(Reads(EveryElementWalks(shape, 10000))) << static_cast<int>(shape);
    EXPECT_EQ(FailureOf(EveryElementWalks(shape, 10000)), ReadFailure::BeyondLimits) << static_cast<int>(shape);
  }
  // A few elements out of place still end up in order.
  const Stream descending = EveryElementWalks(WalkShape::Descending, 100);
  CDicomFile file(descending.data(), descending.size());
  ASSERT_EQ(file.m_Tags.size(), 2u + 6u + 100u);
  EXPECT_TRUE(std::is_sorted(file.m_Tags.begin(), file.m_Tags.end(), [](const auto& a, const auto& b) {
    return (a->m_Group << 16 | a->m_Element) < (b->m_Group << 16 | b->m_Element);
  }));
}

TEST(DicomReader, UnknownOfUndefinedLengthIsAnImplicitLittleEndianSequence) {
  Stream implicitItem(false);
  implicitItem.Text(0x0008, 0x0100, "SH", "121").Text(0x0008, 0x0104, "LO", "Meaning");
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
  stream.Patient();
  stream.Header(0x0040, 0xA043, "UN", kUndefined).Item().Raw(implicitItem.m_Bytes).ItemEnd().SequenceEnd();
  stream.Text(0x0040, 0xA491, "CS", "COMPLETE");
  CDicomFile file(stream.data(), stream.size());
  const CDicomTag* sequence = file.FindTag(0x0040, 0xA043);
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->m_Representation.m_VR, L"SQ");
  ASSERT_EQ(sequence->m_Children.size(), 1u);
  const CDicomTag* meaning = sequence->m_Children[0]->FindChild(0x0008, 0x0104);
  ASSERT_NE(meaning, nullptr);
  EXPECT_EQ(meaning->m_Representation.m_VR, L"LO");  // the dictionary's, as in implicit VR
  EXPECT_EQ(NarrowLatin1(file.GetConceptNameCodeMeaning()), "Meaning");
  EXPECT_EQ(NarrowLatin1(file.GetCompletionFlag()), "COMPLETE");
  EXPECT_TRUE(file.m_ExplicitVR);  // the data set goes on in its own encoding
}

TEST(DicomReader, EveryLongLengthVRHasTheReservedFieldAnd32BitLength) {
  for (const char* vr : {"UR", "UC", "UT", "OD", "OL", "UN"}) {
    SCOPED_TRACE(vr);
    Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
    stream.Patient().Element(0x0009, 0x1010, vr, "http://example.org/x12");
    CDicomFile file(stream.data(), stream.size());
    const CDicomTag* tag = file.FindTag(0x0009, 0x1010);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetLength(), 22u);
  }
}

TEST(DicomReader, LyingLengthsFailTheRead) {
  uint64_t elementAt, itemAt, sequenceAt, offsetTableAt, textAt, tinyPixelDataAt, tinySequenceAt;
  Stream elementPastTheEnd = Stream::Part10("1.2.840.10008.1.2.1");
  elementPastTheEnd.Patient().Header(0x0010, 0x4000, "LT", 200).Mark(elementAt).Raw("short");
  Stream itemPastTheEnd = Stream::Part10("1.2.840.10008.1.2.1");
  itemPastTheEnd.Patient().Header(0x0040, 0xA730, "SQ", kUndefined).Item(1000).Mark(itemAt).Raw("xxxx").SequenceEnd();
  Stream sequencePastTheEnd = Stream::Part10("1.2.840.10008.1.2.1");
  sequencePastTheEnd.Patient().Header(0x0040, 0xA730, "SQ", 0x7FFFFFF0).Mark(sequenceAt).Item(0);
  Stream offsetTablePastTheEnd = Stream::Part10("1.2.840.10008.1.2.4.50");
  offsetTablePastTheEnd.Patient().Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0xFFFFFFF0).Mark(offsetTableAt);
  offsetTablePastTheEnd.Raw("abcd");
  Stream undefinedText = Stream::Part10("1.2.840.10008.1.2.1");
  undefinedText.Patient().Header(0x0010, 0x4000, "UT", kUndefined).Mark(textAt).Raw("abcdefgh");
  // Elements shorter than the item header they hold: the header runs past their end.
  Stream tinyPixelData = Stream::Part10("1.2.840.10008.1.2.4.50");
  tinyPixelData.Patient().Header(0x7FE0, 0x0010, "OB", 4).Mark(tinyPixelDataAt).Item(1000).Raw(Filled(12, 'x'));
  Stream tinySequence = Stream::Part10("1.2.840.10008.1.2.1");
  tinySequence.Patient().Header(0x0040, 0xA730, "SQ", 4).Mark(tinySequenceAt).Item(1000).Raw(Filled(12, 'x'));
  ExpectFailures({
      {"element past the end", elementPastTheEnd, ReadFailure::Truncated, elementAt},
      {"item past the end", itemPastTheEnd, ReadFailure::Truncated, itemAt},
      {"sequence past the end", sequencePastTheEnd, ReadFailure::Truncated, sequenceAt},
      {"offset table past the end", offsetTablePastTheEnd, ReadFailure::Truncated, offsetTableAt},
      {"text of undefined length", undefinedText, ReadFailure::LengthMismatch, textAt},
      {"Pixel Data shorter than its item header", tinyPixelData, ReadFailure::LengthMismatch, tinyPixelDataAt},
      {"sequence shorter than its item header", tinySequence, ReadFailure::LengthMismatch, tinySequenceAt},
  });
}

// When neither VR encoding reads, the failure told is that of the attempt that read farther:
// a short explicit-VR stream is first read as implicit VR, which fails at its first length, and
// the retry in explicit VR at the value that runs past the end.
TEST(DicomReader, TheFailureToldIsThatOfTheAttemptThatReadFarther) {
  Stream stream(true);
  stream.Patient().Header(0x0010, 0x4000, "LT", 200).Raw("short");
  ASSERT_LT(stream.size(), 132u);
  CDicomHeader header;
  EXPECT_FALSE(header.LoadFromMemory(stream.data(), stream.size()));
  EXPECT_EQ(header.m_ReadFailure, ReadFailure::Truncated);
  EXPECT_EQ(header.m_ReadFailurePosition, stream.size() - 5);
}

// Read in the wrong VR encoding, a data set may ask for a value as long as the rest of the
// stream where the right one keeps the frames where they arrived. Here group 0002 names
// explicit VR over an implicit-VR data set whose first element's length, 16975, reads as "OB"
// and the reserved field: the explicit attempt takes the value's first bytes as a 32-bit
// length and needs 48 MiB at once, more than the memory gives, while the implicit one keeps
// its 100 frames of 512 KiB in the arrival. That failure comes of the wrong encoding too: the
// other one is tried, and reads.
TEST(DicomReaderDeathTest, RunningOutOfMemoryInTheWrongEncodingLeavesTheOtherToTry) {
  constexpr uint32_t kFirstLength = 0x424F;  // "OB" little endian, then two zero bytes
  constexpr uint32_t kMisreadLength = 48u << 20;
  constexpr uint32_t kFrames = 100, kFrameSize = 512 * 512 * 2;
  constexpr uint64_t kCapMegabytes = 16;
  // 0 when the stream reads in implicit VR with every frame; 1 when it does not, 2 when the
  // memory would give the misread value, 3 when the stream could not be built.
  const auto readsInFull = [] {
    Stream head = Stream::Part10("1.2.840.10008.1.2.1", false);
    char length[4];
    StoreLE32(length, kMisreadLength);
    head.Header(0x0008, 0x0008, "CS", kFirstLength).Raw(std::string(length, 4) + Filled(kFirstLength - 4, ' '));
    head.Patient().Image(512, 512, 16, 1, kFrames).Header(0x7FE0, 0x0010, "OW", kFrames * kFrameSize);
    ArrivalBuffer arrival(uint64_t{1} << 30);
    const std::string piece(1 << 20, '\0');
    if (!arrival.Append(head.data(), head.size())) return 3;
    for (uint32_t k = 0; k < kFrames * kFrameSize / piece.size(); ++k)
      if (!arrival.Append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size())) return 3;
    CapOwnAllocations(kCapMegabytes);
    // The memory refuses the misread value.
    if (void* misread = malloc(kMisreadLength)) {
      free(misread);
      return 2;
    }
    CDicomFile file(arrival.Data(), arrival.Size(), kMaxInflatedDataSet, &arrival);
    const CDicomTag7FE0* pixels = PixelsOf(file);
    return file.m_ReadAsImplicitVR && pixels && pixels->m_Frames.size() == kFrames ? 0 : 1;
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChildAllocationCap cap(kCapMegabytes);
  EXPECT_EXIT(std::exit(readsInFull()), testing::ExitedWithCode(0), "");
}

TEST(DicomReader, CopyLeavesPixelDataOut) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
  stream.Patient().Image(2, 2, 8, 1, 1);
  stream.Text(0x0028, 0x1050, "DS", "40").Text(0x0028, 0x1051, "DS", "400");
  stream.Element(0x7FE0, 0x0010, "OB", "abcd").Element(0x7FE0, 0x0020, "OW", "xy");
  CDicomFile source(stream.data(), stream.size());
  ASSERT_FALSE(source.m_Tags.empty());
  source.m_StoredValueWindowCenter = 55;  // as a decoded frame's default window leaves it
  source.m_StoredValueWindowWidth = 300;
  const CDicomFile copy(&source);
  ASSERT_EQ(copy.m_Tags.size(), source.m_Tags.size() - 2);
  for (size_t i = 0; i < copy.m_Tags.size(); ++i) {
    EXPECT_EQ(copy.m_Tags[i]->m_Group, source.m_Tags[i]->m_Group);
    EXPECT_EQ(copy.m_Tags[i]->m_Element, source.m_Tags[i]->m_Element);
    EXPECT_NE(copy.m_Tags[i]->m_Group, 0x7FE0);
    EXPECT_NE(copy.m_Tags[i].get(), source.m_Tags[i].get());
  }
  EXPECT_TRUE(copy.m_DecodedFrames.empty());
  EXPECT_TRUE(copy.m_OwnsFrames);
  EXPECT_EQ(copy.m_FrameCount, 1u);
  EXPECT_EQ(copy.m_Rows, 2u);
  EXPECT_EQ(copy.m_StoredValueWindowCenter, 55);
  EXPECT_EQ(copy.m_StoredValueWindowWidth, 300);
  EXPECT_TRUE(copy.m_WindowPresent);
  EXPECT_EQ(copy.m_StatedWindowCenter, 40);
  EXPECT_EQ(copy.m_StatedWindowWidth, 400);
  EXPECT_TRUE(copy.m_HasPreamble);
  EXPECT_TRUE(copy.m_ExplicitVR);
  EXPECT_FALSE(copy.m_ReadAsImplicitVR);

  const CDicomFile none(static_cast<const CTagArray*>(nullptr));
  EXPECT_TRUE(none.m_Tags.empty());
}

TEST(DicomReader, ClearEmptiesTheFileAndItsFrames) {
  Stream stream = Stream::Part10("1.2.840.10008.1.2.1");
  stream.Patient().Image(2, 2, 8, 1, 1).Element(0x7FE0, 0x0010, "OB", "abcd");
  CDicomFile file(stream.data(), stream.size());
  ASSERT_FALSE(file.m_Tags.empty());
  file.m_DecodedFrames.emplace_back(nullptr, [](MCImage*) {});
  file.Clear();
  EXPECT_TRUE(file.m_DecodedFrames.empty());
  ExpectEmpty(file);
  std::lock_guard<std::recursive_mutex> lock(file.m_ObjectLock);  // the object lock exists
}

TEST(DicomReader, ElementsTellTheirDictionaryNames) {
  for (const bool explicitVR : {true, false}) {
    SCOPED_TRACE(explicitVR);
    Stream stream = Stream::Part10(explicitVR ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2", explicitVR);
    stream.Element(0x0008, 0x0000, "UL", std::string(4, '\0')).Patient();
    stream.Element(0x0009, 0x0000, "UL", std::string(4, '\0')).Text(0x0009, 0x0010, "LO", "PRIVATE");
    stream.Header(0x0040, 0xA730, "SQ", kUndefined).Item().Text(0x0040, 0xA160, "UT", "x").ItemEnd().SequenceEnd();
    CDicomFile file(stream.data(), stream.size());
    ASSERT_FALSE(file.m_Tags.empty());
    EXPECT_EQ(file.FindTag(0x0002, 0x0010)->GetName(), L"Transfer Syntax UID");
    EXPECT_EQ(file.FindTag(0x0010, 0x0010)->GetName(), L"Patient's Name");
    EXPECT_EQ(file.FindTag(0x0008, 0x0000)->GetName(), L"Group Length");
    EXPECT_EQ(file.FindTag(0x0009, 0x0000)->GetName(), L"Group Length");  // a group the dictionary lacks
    EXPECT_EQ(file.FindTag(0x0009, 0x0010)->GetName(), L"");
    const CDicomTag* sequence = file.FindTag(0x0040, 0xA730);
    EXPECT_EQ(sequence->GetName(), L"Content Sequence");
    EXPECT_EQ(sequence->m_Children[0]->m_Children[0]->GetName(), L"Text Value");
    EXPECT_EQ(file.FindTag(0x0010, 0x0010)->m_Representation.m_VR, L"PN");
    EXPECT_EQ(file.FindTag(0x0009, 0x0000)->m_Representation.m_VR, L"UL");
  }
}

TEST(IsValidVR, KnowsThe29CodesInAnyCase) {
  EXPECT_TRUE(IsValidVR(L"CS"));
  EXPECT_TRUE(IsValidVR(L"sq"));
  EXPECT_TRUE(IsValidVR(L"Ur"));
  EXPECT_FALSE(IsValidVR(L"OD"));  // newer than the table
  EXPECT_FALSE(IsValidVR(L"XX"));
  EXPECT_FALSE(IsValidVR(L"C"));
}

}  // namespace
