/*
 * Checks the receiver's association handling down to single bytes. Small builders assemble
 * A-ASSOCIATE-RQ PDUs item by item, and ExpectedAccept assembles the exact A-ASSOCIATE-AC that
 * must come back, so the Parse and Accept helpers can compare whole buffers against requests
 * captured from storescu or built by hand. A socket-pair fixture then drives MCStoreOverWeb's
 * reads of "next", "break" and requests through message-preserving writes, with shortened
 * time-outs. A last fixture runs the whole download thread against a scripted server process.
 */
#include "download/Association.h"
#include "dicom/Uid.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "ServerHarness.h"
#include "common/TestPaths.h"
#include "download/DownloadThread.h"
#include "download/LaunchUrl.h"
#include "download/StoreOverWeb.h"
#include "platform/Settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The default root plus a fixed suffix; ImplementationClassUidRoot checks that a configured root
// gets the same suffix.
const std::string kClassUid = std::string(kDefaultAssociationUidRoot) + ".5.0.3.5.4";

// Appends v big-endian as two bytes, dropping any bits above the lowest 16, so a length of 70000
// would be written as 4464.
void Put16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// Four bytes, most significant first, from two Put16 calls: 68 becomes 00 00 00 44.
void Put32(Bytes& b, size_t v) {
  Put16(b, (v >> 16) & 0xFFFF);
  Put16(b, v & 0xFFFF);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Type, reserved byte, 2-byte length, content.
Bytes Unit(uint8_t type, const Bytes& content) {
  // Unit(0x30, "1.2") gives 30 00 00 03 followed by the three characters; content over 65535 bytes
  // would get a wrapped length.
  Bytes b = {type, 0};
  Put16(b, content.size());
  Append(b, content);
  return b;
}
Bytes Unit(uint8_t type, const std::string& text) { return Unit(type, Text(text)); }

// A Presentation Context item (0x20): the id, three reserved bytes, the abstract syntax sub-item
// (0x30), then one 0x40 sub-item per transfer syntax in the given order. An empty list yields a
// context with no syntax at all.
Bytes ProposedContext(uint8_t id, const std::string& abstractSyntax, const std::vector<std::string>& syntaxes) {
  Bytes content = {id, 0, 0, 0};
  Append(content, Unit(0x30, abstractSyntax));
  for (const std::string& ts : syntaxes) Append(content, Unit(0x40, ts));
  return Unit(0x20, content);
}

// Always 8 bytes, 51 00 00 04 and then the 32-bit value; the parser reads this value back as
// m_MaximumLength.
Bytes MaximumLength(uint32_t value) {
  Bytes b = {0x51, 0, 0, 4};
  Put32(b, value);
  return b;
}

// The fixed header and the items of an A-ASSOCIATE-RQ; reserved bytes 42-73 hold a pattern,
// so that their echo can be seen.
Bytes Request(const Bytes& items, uint16_t version = 1) {
  // PDU type 0x01 and a reserved byte, then the length of everything after this 6-byte prefix. The
  // version, the reserved field, two 16-byte titles and 32 reserved bytes make up the 68.
  Bytes b = {0x01, 0x00};
  Put32(b, 68 + items.size());
  Put16(b, version);
  Put16(b, 0);
  Append(b, Text("TESSAVO         "));
  Append(b, Text("PUSHER          "));
  // The bytes 0xA0 to 0xBF, which differ from the zeros the accept would hold if it did not copy
  // them.
  for (uint8_t i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
  Append(b, items);
  return b;
}

// The application context item first, then the contexts, then User Information last: the order the
// parser demands, as UnusableRequests shows.
Bytes StandardItems(const Bytes& contexts, const Bytes& userSubItems) {
  Bytes items = Unit(0x10, "1.2.840.10008.3.1.1.1");
  Append(items, contexts);
  Append(items, Unit(0x50, userSubItems));
  return items;
}

// The A-ASSOCIATE-AC this side must send, assembled from the PS3.8 tables.
Bytes ExpectedAccept(const Bytes& request, const std::vector<std::pair<uint8_t, std::string>>& accepted) {
  // Always the standard application context name, whatever the request proposed.
  Bytes items = Unit(0x10, "1.2.840.10008.3.1.1.1");
  for (const auto& [id, ts] : accepted) {
    // Each accepted context: its id, a reserved byte, result 0 and another reserved byte, then
    // exactly one transfer syntax sub-item, even an empty one.
    Bytes content = {id, 0, 0, 0};
    Append(content, Unit(0x40, ts));
    Append(items, Unit(0x21, content));
  }
  // The accept's User Information: maximum length 65534, the implementation class UID from
  // kClassUid, then the version name.
  Bytes user = MaximumLength(65534);
  Append(user, Unit(0x52, kClassUid));
  Append(user, Unit(0x55, "NEROVALIS"));
  Append(items, Unit(0x50, user));
  Bytes b = {0x02, 0x00};
  Put32(b, 68 + items.size());
  // Protocol version 1 followed by two reserved zero bytes.
  b.push_back(0x00);
  b.push_back(0x01);
  b.push_back(0x00);
  b.push_back(0x00);
  // Request bytes 10 to 73, the two titles and the 32 patterned reserved bytes, are copied
  // unchanged.
  b.insert(b.end(), request.begin() + 10, request.begin() + 74);
  Append(b, items);
  return b;
}

// One parse result; header receives the fixed part that the accept later echoes.
struct Parsed {
  bool ok;
  MCNetAAssociate parameters;
  MCNetAssociationData data;
  uint8_t header[kAssociateHeaderSize];
};

Parsed Parse(const Bytes& request) {
  Parsed p{};
  size_t position = 0;
  // Parsing starts at offset 0 of a buffer holding exactly one PDU; position is the parser's
  // cursor and is not checked here.
  p.ok = p.parameters.ParseAssociateRequest(request.data(), request.size(), p.data, p.header, position);
  return p;
}

Bytes Accept(Parsed& p) {
  const std::unique_ptr<MCNetData> ac = p.parameters.BuildAssociateAccept(p.header, p.data);
  // A null accept becomes an empty buffer, so a comparison with the expected bytes fails instead
  // of dereferencing null.
  return ac ? ac->m_Buffer : Bytes();
}

TEST(Association, ByteExactAcceptForStorescusMinimalProposal) {
  // storescu is run only so its request bytes can be captured.
  const Bytes request = CaptureStorescuRequest({"-R"});
  ASSERT_FALSE(request.empty()) << "storescu could not be run";
  Parsed p = Parse(request);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.data.m_CalledAETitle, L"ANY-SCP");
  EXPECT_EQ(p.data.m_CallingAETitle, L"STORESCU");
  EXPECT_EQ(p.data.m_ProtocolVersion, 1);
  ASSERT_EQ(p.data.m_PresentationContexts.size(), 2u);
  EXPECT_EQ(p.data.m_PresentationContexts[0].m_AbstractSyntax, L"1.2.840.10008.5.1.4.1.1.2");
  // Context 1 proposes explicit little endian, context 3 explicit big endian then implicit
  // little endian: the first uncompressed syntax in proposal order wins.
  const Bytes expected = ExpectedAccept(request, {{1, "1.2.840.10008.1.2.1"}, {3, "1.2.840.10008.1.2.2"}});
  EXPECT_EQ(Accept(p), expected);
  // Once the accept is built, the second context's list must hold only the syntax it accepted.
  EXPECT_EQ(p.data.m_PresentationContexts[1].m_TransferSyntaxes, std::vector<std::wstring>{L"1.2.840.10008.1.2.2"});
}

TEST(Association, StorescusDefaultProposalOf128Contexts) {
  const Bytes request = CaptureStorescuRequest({});
  ASSERT_FALSE(request.empty()) << "storescu could not be run";
  Parsed p = Parse(request);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.data.m_PresentationContexts.size(), 128u);
  std::vector<std::pair<uint8_t, std::string>> accepted;
  // The ids run 1, 3, ... 255, so the 128th context uses the largest odd id a byte can hold.
  for (size_t i = 0; i < 128; ++i) {
    const MCNetPresentationContext& c = p.data.m_PresentationContexts[i];
    EXPECT_EQ(c.m_Id, 2 * i + 1);
    // storescu pairs every SOP class: explicit little endian alone, then big endian with implicit.
    accepted.emplace_back(c.m_Id, i % 2 == 0 ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2");
  }
  EXPECT_EQ(Accept(p), ExpectedAccept(request, accepted));
}

TEST(Association, TransferSyntaxPreference) {
  struct Case {
    std::vector<std::wstring> proposed;
    std::wstring accepted;
  };
  // Each row gives a proposal in order and the syntax expected back. Empty entries are passed
  // over, and a list with nothing else in it yields an empty string.
  const Case cases[] = {
      {{L"1.2.840.10008.1.2"}, L"1.2.840.10008.1.2"},
      {{L"1.2.840.10008.1.2.1", L"1.2.840.10008.1.2.4.70"}, L"1.2.840.10008.1.2.4.70"},
      {{L"1.2.840.10008.1.2.1.99"}, L"1.2.840.10008.1.2.1.99"},
      {{L"1.2.840.10008.1.2.2", L"1.2.840.10008.1.2"}, L"1.2.840.10008.1.2.2"},
      {{L"1.2.840.10008.1.2.4.91", L"1.2.840.10008.1.2.5"}, L"1.2.840.10008.1.2.4.91"},
      {{L"1.2.840.10008.1.2.4.80", L"1.2.840.10008.1.2"}, L"1.2.840.10008.1.2"},
      {{L"1.2.840.10008.1.2.4.80"}, L"1.2.840.10008.1.2.4.80"},
      {{L"1.2.840.10008.1.2.4.5"}, L"1.2.840.10008.1.2.4.5"},  // exact comparison, no prefixes
      {{L"", L"1.2.3"}, L"1.2.3"},
      {{L"", L""}, L""},
      {{}, L""},
  };
  // The streamed value names the failing row.
  for (const Case& c : cases) EXPECT_EQ(ChooseTransferSyntax(c.proposed), c.accepted) << c.accepted;
}

TEST(Association, ContextProposingNothingGetsAnEmptyTransferSyntax) {
  // A context with no transfer syntax at all still parses, along with a maximum length of 16384.
  const Bytes request = Request(StandardItems(ProposedContext(7, "1.2.840.10008.1.1", {}), MaximumLength(16384)));
  Parsed p = Parse(request);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.data.m_MaximumLength, 16384u);
  const Bytes ac = Accept(p);
  EXPECT_EQ(ac, ExpectedAccept(request, {{7, ""}}));
  // 12 bytes: a 0x21 item of length 8 with id 7 and result 0, holding a 0x40 sub-item of length 0.
  const Bytes emptyContext = {0x21, 0, 0, 8, 7, 0, 0, 0, 0x40, 0, 0, 0};
  EXPECT_NE(std::search(ac.begin(), ac.end(), emptyContext.begin(), emptyContext.end()), ac.end());
}

TEST(Association, AcceptCarriesOurApplicationContextAndEchoesTheHeader) {
  Bytes items = Unit(0x10, "1.2.3.4.5");
  Append(items, ProposedContext(1, "1.2.840.10008.5.1.4.1.1.2", {"1.2.840.10008.1.2"}));
  // A maximum length of 0 is accepted as well.
  Append(items, Unit(0x50, MaximumLength(0)));
  const Bytes request = Request(items);
  Parsed p = Parse(request);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.data.m_ApplicationContextName, L"1.2.3.4.5");
  // The accept still names the standard application context, not the 1.2.3.4.5 the request
  // proposed.
  EXPECT_EQ(Accept(p), ExpectedAccept(request, {{1, "1.2.840.10008.1.2"}}));
}

TEST(Association, UserInformationSubItems) {
  Bytes identity = {1, 0};  // user identity (0x58): username
  Put16(identity, 5);
  Append(identity, Text("alice"));
  // The username's length is 5, and the second field has length 0.
  Put16(identity, 0);
  Bytes known = MaximumLength(32768);
  Append(known, Unit(0x52, "1.2.276.0.7230010.3.0.3.6.7"));
  Append(known, {0x53, 0, 0, 4, 0, 1, 0, 1});  // asynchronous operations window
  // Role selection: a 2-byte UID length of 3, the UID "1.2", then two role bytes.
  Append(known, Unit(0x54, Bytes{0, 3, '1', '.', '2', 1, 0}));
  Append(known, Unit(0x55, "OFFIS_DCMTK_367"));
  Bytes withIdentity = known;
  Append(withIdentity, Unit(0x58, identity));
  // A sub-item of an unknown type must be passed over, not refused.
  Append(withIdentity, Unit(0x77, "an unknown sub-item"));
  // The known sub-items alone, and the same ones followed by the identity and the unknown
  // sub-item, must both parse to the same maximum length.
  for (const Bytes& user : {known, withIdentity}) {
    const Bytes request =
        Request(StandardItems(ProposedContext(1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}), user));
    Parsed p = Parse(request);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.data.m_MaximumLength, 32768u);
  }
}

TEST(Association, UnusableRequests) {
  const Bytes context = ProposedContext(1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"});
  const Bytes good = StandardItems(context, MaximumLength(0));
  // The context with no application context item before it.
  Bytes noApplicationContext = context;
  Append(noApplicationContext, Unit(0x50, MaximumLength(0)));
  Bytes itemAfterUserInformation = good;
  Append(itemAfterUserInformation, context);
  Bytes unknownItem = Unit(0x10, "1.2.840.10008.3.1.1.1");
  Append(unknownItem, Unit(0x60, "x"));
  // 65 characters, one more than a UID may hold.
  Bytes longUid = StandardItems(ProposedContext(1, std::string(65, '1'), {"1.2.840.10008.1.2"}), MaximumLength(0));
  Bytes userShort = StandardItems(context, MaximumLength(0));
  // The last 12 bytes are 50 00 00 08 and the 8-byte maximum length sub-item, so size - 9 is the
  // item's low length byte. It goes from 8 to 9, one byte past the PDU's end.
  userShort[userShort.size() - 9] += 1;  // the User Information item claims a byte more than it has
  Bytes beyond = Request(good);
  // A trailing zero that the PDU's own length does not cover.
  beyond.push_back(0);

  struct Case {
    const char* what;
    Bytes request;
  };
  const Case cases[] = {
      {"protocol version without bit 0", Request(good, 2)},
      {"first item is not the application context", Request(noApplicationContext)},
      {"an item after the user information", Request(itemAfterUserInformation)},
      {"an item of an unknown type", Request(unknownItem)},
      {"a UID longer than 64 bytes", Request(longUid)},
      {"a sub-item longer than its item", Request(userShort)},
      {"a byte beyond the PDU", beyond},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.request);
    EXPECT_FALSE(p.ok) << c.what;
    // m_NeedMore stays false because each refusal is final, not a wait for bytes still to come.
    EXPECT_FALSE(p.parameters.m_NeedMore) << c.what;
  }
  // 64 bytes is still a valid UID length.
  EXPECT_TRUE(Parse(Request(StandardItems(ProposedContext(1, std::string(64, '1'), {}), MaximumLength(0)))).ok);
}

TEST(Association, ParseFlagsForIncompleteAndForeignBytes) {
  const Bytes request = Request(StandardItems(ProposedContext(1, "1.2.840.10008.1.1", {}), MaximumLength(0)));
  // 50 bytes end inside the fixed part: more is wanted, and the bytes are not yet recognised as a
  // request.
  Parsed shortRead = Parse(Bytes(request.begin(), request.begin() + 50));
  EXPECT_FALSE(shortRead.ok);
  EXPECT_TRUE(shortRead.parameters.m_NeedMore);
  EXPECT_FALSE(shortRead.parameters.m_RequestSeen);
  // One byte short of the end, the bytes are recognised as a request but are still incomplete.
  Parsed partial = Parse(Bytes(request.begin(), request.end() - 1));
  EXPECT_FALSE(partial.ok);
  EXPECT_TRUE(partial.parameters.m_NeedMore);
  EXPECT_TRUE(partial.parameters.m_RequestSeen);
  // An 80-byte buffer with the A-RELEASE-RQ type byte is neither a request nor the start of one.
  Bytes release(80, 0);
  release[0] = 0x05;
  Parsed foreign = Parse(release);
  EXPECT_FALSE(foreign.parameters.m_NeedMore);
  EXPECT_FALSE(foreign.parameters.m_RequestSeen);
  // Oversized: refused from its header alone.
  Bytes huge = request;
  // Bytes 2 and 3 are the top of the 32-bit length, so the length grows to 0x0004xxxx, over
  // 262144.
  huge[2] = 0x00;
  huge[3] = 0x04;  // 256 KiB + the rest
  Parsed oversized = Parse(huge);
  EXPECT_FALSE(oversized.ok);
  EXPECT_FALSE(oversized.parameters.m_NeedMore);
}

TEST(Association, ImplementationClassUidRoot) {
  EXPECT_TRUE(IsValidUid(kClassUid));
  EXPECT_LE(kClassUid.size(), 64u);
  // Refused: empty, doubled, leading or trailing dots, a component with a leading zero, a letter,
  // and a trailing space.
  for (const char* bad : {"", "1..2", "1.02", ".1", "1.", "1.2a", "1.2 "}) EXPECT_FALSE(IsValidUid(bad)) << bad;
  EXPECT_EQ(AssociationImplementationClassUid(), kClassUid);
  // A configured root gets the same suffix as the default one.
  ASSERT_TRUE(WriteProfileString(L"Settings", L"Association UID Root", L"1.2.3"));
  EXPECT_EQ(AssociationImplementationClassUid(), "1.2.3.5.0.3.5.4");
  // A root that is not a valid UID falls back to the default; this setting is still in place when
  // the test ends.
  ASSERT_TRUE(WriteProfileString(L"Settings", L"Association UID Root", L"1.2.not a uid"));
  EXPECT_EQ(AssociationImplementationClassUid(), kClassUid);
}

// A receiver on one end of a socket pair that keeps message boundaries, so that every write
// of the peer is exactly one read of the receiver.
class ReceiverOnSocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // SOCK_SEQPACKET keeps each send as one message, so the tests decide exactly how a request is
    // split across reads.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    m_Socket = fds[0];
    m_Peer = fds[1];
    // The receiver gets the address of m_Socket, so the tests see it turn to -1 when the receiver
    // closes the connection.
    m_Receiver = std::make_unique<MCStoreOverWeb>(m_Socket, &m_Ssl, &m_Socket);
  }
  void TearDown() override {
    m_Receiver.reset();
    close(m_Peer);
  }
  void Write(const Bytes& b) { ASSERT_EQ(send(m_Peer, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
  void Write(const Bytes& b, size_t from, size_t to) { Write(Bytes(b.begin() + from, b.begin() + to)); }
  // What the receiver has written so far.
  Bytes Written() {
    Bytes all;
    uint8_t buffer[70000];
    // Drains without blocking until nothing is left. Each recv takes one whole message; under
    // SOCK_SEQPACKET a message larger than the buffer would be cut short.
    for (ssize_t n; (n = recv(m_Peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) all.insert(all.end(), buffer, buffer + n);
    return all;
  }
  bool Receive() {
    // Fresh parse state for each call, so one test can receive several times.
    MCNetAAssociate parameters;
    uint8_t header[kAssociateHeaderSize];
    return m_Receiver->ReceiveAssociateRequest(parameters, header);
  }

  // No TLS on the socket pair; the receiver is handed the address of this null pointer.
  SSL* m_Ssl = nullptr;
  int m_Socket = -1;
  int m_Peer = -1;
  std::unique_ptr<MCStoreOverWeb> m_Receiver;
};

Bytes SmallRequest() {
  // One context proposing 1.2.840.10008.1.2 then 1.2.840.10008.1.2.1, with maximum length 16384;
  // the RunAssociation test expects the first of these to be accepted.
  return Request(StandardItems(ProposedContext(1, "1.2.840.10008.5.1.4.1.1.2",
                                               {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}),
                               MaximumLength(16384)));
}

TEST_F(ReceiverOnSocketPair, RequestInTwoReads) {
  const Bytes request = CaptureStorescuRequest({"-R"});
  ASSERT_GT(request.size(), 80u);
  // The first message ends past the fixed part, so the receiver must read on for the rest.
  Write(request, 0, 80);
  Write(request, 80, request.size());
  EXPECT_TRUE(Receive());
  EXPECT_EQ(m_Receiver->m_AssociationData.m_PresentationContexts.size(), 2u);
  // Receiving alone sends nothing back; the accept is a separate step.
  EXPECT_TRUE(Written().empty());
}

TEST_F(ReceiverOnSocketPair, FirstReadShorterThanTheHeaderIsReadOn) {
  const Bytes request = SmallRequest();
  // 50 bytes, then 10, then the rest: the fixed part itself arrives in two reads.
  Write(request, 0, 50);
  Write(request, 50, 60);
  Write(request, 60, request.size());
  EXPECT_TRUE(Receive());
}

TEST_F(ReceiverOnSocketPair, BreakIsAnsweredWithOk) {
  const std::vector<std::vector<Bytes>> reads = {
      {Text("break")}, {Text("break and more")}, {Text("bre"), Text("ak")}};
  for (const auto& pieces : reads) {
    for (const Bytes& piece : pieces) Write(piece);
    EXPECT_FALSE(Receive());
    // Written drains the pair, so each round sees only its own reply.
    EXPECT_EQ(Written(), Text("ok"));
  }
}

TEST_F(ReceiverOnSocketPair, NextIsAssembledFromItsPieces) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool next;
    bool closeAfter = false;
  };
  // The closeAfter case must stay last: after the shutdown the peer can write nothing more for a
  // later case.
  const Case cases[] = {
      {"whole", {"next\0"s}, true},
      {"in two reads", {"ne", "xt\0"s}, true},
      {"a byte a read", {"n", "e", "x", "t", "\0"s}, true},
      {"the four letters alone", {"next"}, true},
      {"its zero byte there behind the four letters", {"next", "\0"s}, true},
      {"more in the same read, dropped", {"next\0more"s}, true},
      {"another word", {"nexus"}, false},
      {"a beginning, then another word", {"ne", "ws"}, false},
      {"break", {"break"}, false},
      {"a beginning, then the end of the stream", {"nex"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& piece : c.pieces) Write(Text(piece));
    if (c.closeAfter) shutdown(m_Peer, SHUT_WR);
    EXPECT_EQ(m_Receiver->ReceiveNext(), c.next);
    uint8_t unread[16];
    // Reads straight from the receiver's end: nothing of the case may be left unread, so -1 (no
    // data) or 0 is expected.
    EXPECT_LE(recv(m_Socket, unread, sizeof unread, MSG_DONTWAIT), 0) << "every piece was read";
  }
}

// The zero byte of a "next" taken as its four letters alone may come after them, before the
// request or "break" that follows "ok"; it is not their first byte.
TEST_F(ReceiverOnSocketPair, TheLateZeroByteOfNextIsNotTheRequestsFirst) {
  using namespace std::string_literals;
  const Bytes request = SmallRequest();
  // The four letters alone are taken as "next" at once.
  Write(Text("next"));
  ASSERT_TRUE(m_Receiver->ReceiveNext());
  // The pending zero byte comes in the same message as the request and is skipped.
  Bytes late = Text("\0"s);
  Append(late, request);
  Write(late);
  EXPECT_TRUE(Receive());
  Write(Text("next"));
  ASSERT_TRUE(m_Receiver->ReceiveNext());
  // The zero comes as its own message before "break", and "break" is still answered.
  Write(Text("\0"s));
  Write(Text("break"));
  EXPECT_FALSE(Receive());
  EXPECT_EQ(Written(), Text("ok"));
  // After a whole "next" a zero byte is no part of it, and no request.
  Write(Text("next\0"s));
  ASSERT_TRUE(m_Receiver->ReceiveNext());
  // The zero was already read with the whole "next", so the zero before this request counts as a
  // foreign byte and ends the wait.
  Write(late);
  EXPECT_FALSE(Receive());
  // Nor is the end of the stream after the four letters.
  Write(Text("next"));
  shutdown(m_Peer, SHUT_WR);
  EXPECT_FALSE(m_Receiver->ReceiveNext());
}

// The rest of a partial "next" waits no longer than the connection's time-out either, which is
// 5 seconds for the first one, though the silence rule of a partial message allows a minute.
TEST_F(ReceiverOnSocketPair, ThePartialNextKeepsTheTimeOutOfARead) {
  // A one-minute silence allowance against a 200 ms read time-out: the shorter one must end the
  // wait.
  m_Receiver->m_MessageSilenceMs = 60000;
  m_Receiver->SetTimeouts(200);
  Write(Text("ne"));
  // Runs on another thread, so a hang shows up as a future that is not ready instead of a stuck
  // test.
  auto received = std::async(std::launch::async, [this] { return m_Receiver->ReceiveNext(); });
  const bool ended = received.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!ended) shutdown(m_Peer, SHUT_RDWR);  // so that the test itself ends
  EXPECT_TRUE(ended);
  // The partial word is not "next", and nothing is answered.
  EXPECT_FALSE(received.get());
  EXPECT_TRUE(Written().empty());
}

TEST_F(ReceiverOnSocketPair, ForeignBytesEndTheWaitWithoutAReply) {
  Write(Text("hello"));
  EXPECT_FALSE(Receive());
  // A release request of length 4 also ends the wait.
  Write(Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  EXPECT_FALSE(Receive());
  EXPECT_TRUE(Written().empty());
}

TEST_F(ReceiverOnSocketPair, ClosedConnectionEndsTheWaitAtOnce) {
  const Bytes request = SmallRequest();
  // The first 100 bytes, then end of stream while the request is incomplete.
  Write(request, 0, 100);
  shutdown(m_Peer, SHUT_WR);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Receive());
  // The wait ends with the end of the stream, not after a 60-second retry loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A request that stops part way gets the minute of silence of a partial message, not the
// connection's 300-second time-out (here the socket has none at all).
TEST_F(ReceiverOnSocketPair, SilenceAfterAPartialRequestEndsTheWaitWithoutAReply) {
  // 300 ms of silence is allowed after a partial message.
  m_Receiver->m_MessageSilenceMs = 300;
  const Bytes request = SmallRequest();
  ASSERT_GT(request.size(), 80u);
  // A first read of 80 ends past the fixed part and one of 20 ends within it; both must end the
  // same way.
  for (size_t firstRead : {size_t{80}, size_t{20}}) {
    SCOPED_TRACE(firstRead);
    Write(request, 0, firstRead);
    auto received = std::async(std::launch::async, [this] { return Receive(); });
    const bool ended = received.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) shutdown(m_Peer, SHUT_RDWR);  // so that the test itself ends
    EXPECT_TRUE(ended);
    EXPECT_FALSE(received.get());
    EXPECT_TRUE(Written().empty());
    // m_Socket is the receiver's own field by address, so -1 here would mean the receiver closed
    // it.
    EXPECT_NE(m_Socket, -1) << "the connection stays open";
  }
}

TEST_F(ReceiverOnSocketPair, RunAssociationAcceptsAndAnswersTheRelease) {
  const Bytes request = SmallRequest();
  Write(request);
  // A release request right after the association request; RunAssociation must answer with 06 00
  // 00 00 00 04 and four zeros.
  Write(Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  m_Receiver->RunAssociation("127.0.0.1");
  // Parsing the same request again gives the accept the receiver must have sent.
  Parsed p = Parse(request);
  ASSERT_TRUE(p.ok);
  Bytes expected = ExpectedAccept(request, {{1, "1.2.840.10008.1.2"}});
  Append(expected, {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  EXPECT_EQ(Written(), expected);
  EXPECT_NE(m_Socket, -1);  // the connection stays open
}

// "ok" that cannot be sent: the failed write closes the socket, so the association that
// follows reads nothing and ends at once, and the download thread sees the socket closed.
TEST_F(ReceiverOnSocketPair, OkThatCannotBeSentClosesTheSocket) {
  // With the peer closed, the send fails.
  close(m_Peer);
  // Set to -1 so TearDown does not close this number again, which may by then belong to another
  // descriptor.
  m_Peer = -1;
  // SendData reports 0 bytes sent and closes the receiver's socket.
  EXPECT_EQ(m_Receiver->SendData("ok", 2), 0u);
  EXPECT_EQ(m_Socket, -1);
  // Runs against the closed socket and returns without reopening it.
  m_Receiver->RunAssociation("127.0.0.1");
  EXPECT_EQ(m_Socket, -1);
}

// The time-outs an association sets stay for the wait for the server's next "next": a pause
// longer than them closes the connection.
TEST_F(ReceiverOnSocketPair, TheAssociationTimeOutHoldsForTheWaitForTheNextNext) {
  m_Receiver->SetTimeouts(30000);  // what the wait would last without the association's own
  m_Receiver->m_AssociationTimeoutMs = 200;
  // "break" makes RunAssociation reply "ok" and return, leaving its own time-out on the socket.
  Write(Text("break"));
  m_Receiver->RunAssociation("127.0.0.1");
  EXPECT_EQ(Written(), Text("ok"));
  uint8_t next[8];
  const auto start = std::chrono::steady_clock::now();
  // Nothing more is written, so the read fails well before the 30-second time-out and closes the
  // socket.
  EXPECT_EQ(m_Receiver->ReceiveData(next, sizeof next), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(m_Socket, -1);
}

// Through the download thread, against the stand-in server.
class AssociationOverTheConnection : public ::testing::Test {
 protected:
  // Stops the thread even when an assertion ended the test early.
  void TearDown() override { StopDownload(); }
  void Run(ServerProcess& server) {
    // The launch URL points the thread at the scripted server on the loopback address, without
    // TLS.
    g_LaunchUrl = L"vederar://host=127.0.0.1:" + std::to_wstring(server.Port()) +
                  L"&ssl=no&action=get&session_id=s1";
    ASSERT_TRUE(ParseLaunchUrl());
    ASSERT_TRUE(StartDownloadThread());
    // Polls every 20 ms for at most 60 seconds; the thread must have ended on its own before the
    // server's exit is awaited.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (IsDownloadRunning() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(IsDownloadRunning());
    ASSERT_TRUE(server.WaitForExit(30));
  }
};

TEST_F(AssociationOverTheConnection, RequestSplitOverTwoReadsThenRelease) {
  const Bytes request = CaptureStorescuRequest({"-R"});
  ASSERT_FALSE(request.empty());
  const std::string file = WriteTempFile(request);
  ServerProcess server;
  // In order, the script's steps: send "next" and await "ok", replay the captured request split
  // after 80 bytes, read the answer, send a release and read its reply, then a second "next" and a
  // "break".
  ASSERT_TRUE(server.Start({"next", "expect-ok", "split-file:" + file + ":80", "read-pdu", "release", "read-pdu",
                            "next", "expect-ok", "break", "expect-ok", "end:done"}));
  Run(server);
  const auto pdus = server.LogLinesStartingWith("pdu ");
  // Exactly two PDUs must come back: the accept (type 02) and the release reply.
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[0].substr(0, 2), "02");
  EXPECT_EQ(pdus[1], "06 06000000000400000000");
  // One "ok" for each expect-ok step: after each "next" and after the "break".
  EXPECT_EQ(server.LogLinesStartingWith("ok").size(), 3u);
}

TEST_F(AssociationOverTheConnection, RelayedStorescuAcceptsOurAssociation) {
  // storescu connects to the server's own listener; the server relays its association.
  const std::string relayPlan = "{\"options\": [\"-v\", \"-R\", \"-td\", \"2\", \"-ta\", \"2\"], \"files\": [\"" +
                                PydicomTestFile("CT_small.dcm") + "\"]}";
  ServerProcess server;
  ASSERT_TRUE(server.Start({"next", "expect-ok", "relay:" + relayPlan, "sleep:300", "end:done"}));
  Run(server);
  bool accepted = false;
  // Any storescu log line that reports the association as accepted is enough.
  for (const std::string& line : server.LogLinesStartingWith("storescu "))
    accepted = accepted || line.find("Association Accepted") != std::string::npos;
  EXPECT_TRUE(accepted);
  // Exactly one relay result line, and it must read 0.
  EXPECT_EQ(server.LogLinesStartingWith("relay rc="), std::vector<std::string>{"0"});
}

}  // namespace
