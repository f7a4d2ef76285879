// Inflating deflated data sets: whole streams, what may follow them, and streams that are cut
// short, are no deflate data or inflate beyond their cap.
#include "dicom/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

// Raw deflate (no zlib header), as PS3.5 A.5 has it.
std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(Deflate, StreamsAndTheirFaults) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>("DICOM data set "[i % 15] + i / 20000);
  const std::string deflated = RawDeflate(data);
  ASSERT_LT(deflated.size(), data.size() / 4);  // grown past its first buffer when inflated
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t cap;
    InflateResult result;
  };
  const Case cases[] = {
      {"whole", deflated, 1 << 20, InflateResult::Inflated},
      {"exactly at the cap", deflated, data.size(), InflateResult::Inflated},
      {"a CRC and a length after it", deflated + "\x01\x02\x03\x04\x05\x06\x07\x08", 1 << 20, InflateResult::Inflated},
      {"one byte beyond the cap", deflated, data.size() - 1, InflateResult::TooLarge},
      {"cut short", deflated.substr(0, deflated.size() / 2), 1 << 20, InflateResult::Broken},
      {"no deflate data", std::string(64, '\xff'), 1 << 20, InflateResult::Broken},
      {"nothing", "", 1 << 20, InflateResult::Broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapBytes inflated;
    uint64_t size = 1;
    EXPECT_EQ(InflateDataSet(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.cap, inflated, size),
              c.result);
    if (c.result == InflateResult::Inflated) {
      ASSERT_EQ(size, data.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(inflated.get()), size), data);
    } else {
      EXPECT_EQ(inflated, nullptr);
      EXPECT_EQ(size, 0u);
    }
  }
  EXPECT_TRUE(IsDeflatedTransferSyntax(L"1.2.840.10008.1.2.1.99"));
  EXPECT_FALSE(IsDeflatedTransferSyntax(L"1.2.840.10008.1.2.1"));
}

}  // namespace
