#pragma once
// Association acceptance on the download connection (PS3.8 9.3.2, 9.3.3): the A-ASSOCIATE-RQ
// as the server proposes it, and the A-ASSOCIATE-AC this side answers with.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/NetCodec.h"
#include "download/NetUtilities.h"

// One proposed presentation context; after the A-ASSOCIATE-AC is built its list holds only
// the accepted transfer syntax.
struct MCNetPresentationContext {
  uint8_t m_Id = 0;
  std::wstring m_AbstractSyntax;
  std::vector<std::wstring> m_TransferSyntaxes;
};

// What the requestor proposed.
class MCNetAssociationData {
 public:
  void Clear();

  std::wstring m_CallingAETitle;  // trimmed
  std::wstring m_CalledAETitle;   // trimmed
  uint16_t m_ProtocolVersion = 0;
  std::wstring m_ApplicationContextName;
  std::vector<MCNetPresentationContext> m_PresentationContexts;
  uint32_t m_MaximumLength = 0;  // the requestor's Maximum Length sub-item; kept only
};

constexpr size_t kAssociateHeaderSize = 74;
// A request holds a few hundred presentation contexts at most; 128 take about 16 KiB.
constexpr size_t kMaxAssociateRequestSize = 256 * 1024;

// The built-in root of the Implementation Class UID sent in the A-ASSOCIATE-AC, used when the
// setting "Association UID Root" of the section "Settings" is absent or does not make a valid
// UID: a root under 2.25 (ITU-T X.667) made from one random UUID, so that it is unique without
// registration.
extern const char* const kDefaultAssociationUidRoot;
// The setting's root (or the built-in one) + ".5.0.3.5.4".
std::string AssociationImplementationClassUid();

// The acceptor's own parameters and the state of one parse.
class MCNetAAssociate : public MCNetUtilities {
 public:
  // The application context name of every DICOM association (PS3.7 A.2.1).
  std::string m_ApplicationContextName = "1.2.840.10008.3.1.1.1";
  std::string m_ImplementationClassUid = std::string(kDefaultAssociationUidRoot) + ".5.0.3.5.4";
  std::string m_ImplementationVersionName = "NEROVALIS";
  // Even: a sender that derives its PDV length from this value (PDV length = PDU length - 6)
  // needs an even one, since PDV values must be of even length (PS3.8 9.3.5.1).
  uint32_t m_MaximumPduLength = 65534;
  // After a failed parse: true when the bytes so far may still become a request.
  bool m_NeedMore = true;
  // Set once the bytes begin like an A-ASSOCIATE-RQ.
  bool m_RequestSeen = false;

  // Parses one A-ASSOCIATE-RQ from the start of the bytes. True only for a complete request
  // that ends exactly at the end of the bytes; `header` gets bytes 0 to 73 and `position`
  // where the parse stopped.
  bool ParseAssociateRequest(const uint8_t* bytes, size_t count, MCNetAssociationData& data,
                             uint8_t header[kAssociateHeaderSize], size_t& position);

  // The A-ASSOCIATE-AC for the request; each context's list becomes the accepted transfer
  // syntax. Null when memory runs out.
  std::unique_ptr<MCNetData> BuildAssociateAccept(const uint8_t header[kAssociateHeaderSize],
                                                  MCNetAssociationData& data) const;
};

// The transfer syntax one presentation context is accepted with: the first proposed of the
// compressed syntaxes this side decodes (RLE, JPEG baseline, extended and lossless first-order,
// JPEG 2000 lossless and lossy); else the first uncompressed one; else the first non-empty
// one; else the empty text.
std::wstring ChooseTransferSyntax(const std::vector<std::wstring>& proposed);
