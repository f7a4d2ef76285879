#include <algorithm>
#include <vector>

#include "download/StoreOverWeb.h"
#include "platform/ByteOrder.h"

// Until C-STORE reception exists, the association is only kept in step: P-DATA-TF PDUs are
// read and dropped, an A-RELEASE-RQ is answered with the A-RELEASE-RP, and an A-ABORT, any
// other PDU, or the end of the connection ends the association.
void MCStoreOverWeb::RunMessageLoop() {
  static const uint8_t kReleaseRp[10] = {0x06, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> chunk(16384);
  std::vector<uint8_t> header;
  uint64_t skip = 0;
  for (;;) {
    const long n = ReceiveData(chunk.data(), chunk.size());
    if (n <= 0) return;
    for (size_t i = 0; i < static_cast<size_t>(n);) {
      if (skip > 0) {
        const uint64_t take = std::min<uint64_t>(skip, static_cast<size_t>(n) - i);
        skip -= take;
        i += static_cast<size_t>(take);
        continue;
      }
      header.push_back(chunk[i++]);
      if (header.size() < 6) continue;
      if (header[0] == 0x04) {
        skip = LoadBE32(header.data() + 2);
        header.clear();
        continue;
      }
      if (header[0] == 0x05) {
        if (header.size() < 10) continue;
        m_AssociationState = 2;
        SendData(kReleaseRp, sizeof kReleaseRp);
        return;
      }
      m_AssociationState = header[0] == 0x07 ? 1 : 0;
      return;
    }
  }
}
