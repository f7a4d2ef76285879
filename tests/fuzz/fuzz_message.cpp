// P-DATA-TF bytes from the network, cut into reads at places the input chooses: the message
// reader, and for each whole C-STORE request the object's reading and filing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dicom/DicomDir.h"
#include "download/StoreOverWeb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_DicomDir.Clear();  // what the last input filed
  if (size < 2) return 0;
  // The first byte sets the read size (1 to 256 bytes), the rest is what arrives.
  const size_t readSize = size_t{data[0]} + 1;
  data += 1;
  size -= 1;
  SSL* ssl = nullptr;
  int socket = -1;  // closed: the responses go nowhere
  MCStoreOverWeb receiver(socket, &ssl, &socket);
  receiver.m_MaxMessageSize = 16384;
  size_t position = 0;
  while (position < size) {
    MCNetFieldArray command;
    std::unique_ptr<MCNetData> dataSet;
    bool complete = false;
    while (position < size && !complete) {
      const size_t count = size - position < readSize ? size - position : readSize;
      uint64_t consumed = 0;
      complete = receiver.ParsePData(data + position, count, command, dataSet, consumed);
      if (consumed > count) __builtin_trap();
      if (!complete && !receiver.m_Incomplete) return 0;
      position += complete ? static_cast<size_t>(consumed) : count;
    }
    if (!complete) return 0;
    if (receiver.m_AssociationState != 6) return 0;
    receiver.HandleCStore(std::make_unique<MCNetFieldArray>(command), dataSet);
  }
  return 0;
}
