// Inflating deflated data sets: whole streams, what may follow them, and streams that are cut
// short, are no deflate data or inflate beyond their cap.
#include "dicom/Deflate.h"

#include <gtest/gtest.h>

#include <string>

#include "common/RawDeflate.h"

namespace {

TEST(Deflate, StreamsAndTheirFaults) {
  std::string data;
  // The data are 300000 bytes of the 15-character text, with every character raised by one after
  // each 20000 bytes. They compress well but are not one plain repeat.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>("DICOM data set "[i % 15] + i / 20000);
  const std::vector<uint8_t> packed = RawDeflate(std::vector<uint8_t>(data.begin(), data.end()));
  const std::string deflated(packed.begin(), packed.end());
  ASSERT_LT(deflated.size(), data.size() / 4);  // grown past its first buffer when inflated
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t cap;
    InflateResult result;
  };
  // Any bytes after the end of the deflate stream are ignored. A cap one byte below the true size
  // fails, while a cap equal to it succeeds.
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
    // size starts at 1 so that the failure cases show it is reset to 0.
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
  // The UID ending in .99 counts as deflated; the plain explicit little-endian one does not.
  EXPECT_TRUE(IsDeflatedTransferSyntax(L"1.2.840.10008.1.2.1.99"));
  EXPECT_FALSE(IsDeflatedTransferSyntax(L"1.2.840.10008.1.2.1"));
}

}  // namespace
