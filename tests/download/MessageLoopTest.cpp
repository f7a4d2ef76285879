// Message reception and C-STORE on an accepted association, over a stream socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ServerHarness.h"
#include "common/BlockedThreads.h"
#include "common/DimseBuilders.h"
#include "common/ImageObjects.h"
#include "common/RawDeflate.h"
#include "common/StderrCapture.h"
#include "common/TestPaths.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/CStoreSCP.h"
#include "download/StoreOverWeb.h"
#include "platform/ByteOrder.h"
#include "platform/Settings.h"

namespace {

using namespace dimse;

// The C-STORE response as PS3.7 9.3.1.2 and PS3.8 9.3.5 lay it out.
Bytes ExpectedResponse(uint8_t context, uint16_t messageId, const std::string& instance, uint16_t status,
                       bool groupLength = true) {
  // Builds the command elements in tag order, then wraps them in one P-DATA-TF PDU (type 0x04,
  // reserved byte, big-endian length). Command field 0x8001 marks a C-STORE response, and Data Set
  // Type 0x0101 says no data set follows. With groupLength the command gets a (0000,0000) element
  // in front, to match a request that carried one.
  Bytes e = Element(0x0002, Uid(kCTImageStorage));
  Append(e, Element(0x0100, Word(0x8001)));
  Append(e, Element(0x0120, Word(messageId)));
  Append(e, Element(0x0800, Word(0x0101)));
  Append(e, Element(0x0900, Word(status)));
  Append(e, Element(0x1000, Uid(instance)));
  const Bytes command = groupLength ? WithGroupLength(e) : e;
  Bytes pdu = {0x04, 0x00};
  // The PDU length counts the PDV's 4-byte length field, its context ID and its control header, so
  // it is the command size plus 6. For a 100-byte command this gives 106 here and 102 on the next
  // line.
  Append(pdu, BE32(static_cast<uint32_t>(command.size() + 6)));
  // The PDV length counts the context ID and the control header: the command size plus 2.
  Append(pdu, BE32(static_cast<uint32_t>(command.size() + 2)));
  pdu.push_back(context);
  // Control header 0x03 sets bit 0 (command) and bit 1 (last fragment).
  pdu.push_back(0x03);
  Append(pdu, command);
  return pdu;
}

using ::BareDataSet;
// The data set of a made object's Part 10 stream.
Bytes BareDataSet(const ImageObject& object) {
  // The made object's Part 10 stream is turned into bytes so the overload brought in by the using
  // declaration above can strip it down to its data set.
  const std::string stream = object.Stream();
  return BareDataSet(Bytes(stream.begin(), stream.end()));
}

const Bytes& CtDataSet() {
  // The data set is read once and kept for the whole process. SetUp asserts it is not empty, so
  // every test fails early if the file cannot be read.
  static const Bytes bytes = BareDataSet(PydicomTestFile("CT_small.dcm"));
  return bytes;
}

size_t FiledObjects() {
  // The mutex is recursive, so a test that already holds it while it looks at the files can still
  // call this.
  std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
  size_t count = 0;
  for (const auto& patient : g_DicomDir.m_Patients)
    for (const auto& study : patient->m_Studies)
      for (const auto& series : study->m_Series) count += series->m_Files.size();
  // Counts every filed object across all patients, studies and series.
  return count;
}

const CDicomFile* FirstFiled() {
  std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
  // Returns null only when no patient is filed. A patient without a study, series or file makes
  // at() throw. The pointer is used after the lock is released, and it stays valid until
  // g_DicomDir is cleared.
  if (g_DicomDir.m_Patients.empty()) return nullptr;
  return g_DicomDir.m_Patients[0]->m_Studies.at(0)->m_Series.at(0)->m_Files.at(0).get();
}

std::string TextOf(const CDicomTag* tag) {
  if (!tag || !tag->m_Data.m_Bytes) return std::string();
  // Copies StoredLength bytes of the value. A missing tag, or a tag without data, gives an empty
  // string.
  std::string s(reinterpret_cast<const char*>(tag->m_Data.m_Bytes.get()), tag->StoredLength());
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// Each test gets a fresh receiver on one end of a socket pair and writes to it as the peer from
// the other end. The replies are read back from the peer end, and the filed objects are read from
// g_DicomDir.
class MessageLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(CtDataSet().empty());
    // Clears g_DicomDir so that FiledObjects counts only this test's objects.
    g_DicomDir.Clear();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    m_Socket = fds[0];
    m_Peer = fds[1];
    // fds[0] goes to the receiver and fds[1] stays with the test as the peer. The socket variable
    // itself is passed by address, and tests read m_Socket afterwards to check that the connection
    // was not closed. m_Ssl is null.
    m_Receiver = std::make_unique<MCStoreOverWeb>(m_Socket, &m_Ssl, &m_Socket);
    MCNetPresentationContext context;
    // Context 1 offers CT Image Storage in explicit VR little endian.
    context.m_Id = 1;
    context.m_AbstractSyntax = L"1.2.840.10008.5.1.4.1.1.2";
    context.m_TransferSyntaxes = {L"1.2.840.10008.1.2.1"};
    m_Receiver->m_AssociationData.m_PresentationContexts.push_back(context);
    // Context 3 reuses the same abstract syntax with implicit VR little endian, so tests can send
    // data whose encoding differs from the negotiated one.
    context.m_Id = 3;
    context.m_TransferSyntaxes = {L"1.2.840.10008.1.2"};
    m_Receiver->m_AssociationData.m_PresentationContexts.push_back(context);
  }
  void TearDown() override {
    // A loop still blocked on a read would make join() hang. Shutting down the peer gives it
    // end-of-stream, so it returns first.
    if (m_Loop.joinable()) {
      shutdown(m_Peer, SHUT_RDWR);
      m_Loop.join();
    }
    // The receiver is destroyed only after its thread has been joined, because the thread uses it.
    m_Receiver.reset();
    close(m_Peer);
    g_DicomDir.Clear();
  }
  // A send that blocks because the socket pair's buffer is full waits until the loop reads. That
  // is why large tests call RunLoop before writing.
  void Write(const Bytes& b) { ASSERT_EQ(send(m_Peer, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
  // Waits for the loop to end; false when it is still running after the time.
  bool LoopEnds(int seconds = 10) {
    // Polls m_Done every 10 ms and joins the thread only once it has finished. On timeout the
    // thread is left running for TearDown to stop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!m_Done.load()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_Loop.join();
    return true;
  }
  // Runs the loop on its own thread, so that the peer may write more than the socket holds.
  void RunLoop() {
    // m_Done is set only after RunMessageLoop returns. Tests that run the loop more than once
    // reset it to false beforehand.
    m_Loop = std::thread([this] {
      m_Receiver->RunMessageLoop();
      m_Done = true;
    });
  }
  // What the receiver has written so far.
  Bytes Written() {
    Bytes all;
    uint8_t buffer[70000];
    // Non-blocking reads stop at the first call that returns nothing, so this returns only the
    // bytes already sent and never waits for more.
    for (ssize_t n; (n = recv(m_Peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) all.insert(all.end(), buffer, buffer + n);
    return all;
  }
  // One C-STORE request: command PDV and the data set in one PDU.
  void WriteStore(uint16_t messageId, const std::string& instance, const Bytes& data, uint8_t context = 1) {
    // Control 0x03 marks the last command fragment and 0x02 the last data fragment, so the whole
    // message fits in one PDU.
    Write(Pdu({Pdv(context, 0x03, StoreRequest(messageId, instance)), Pdv(context, 0x02, data)}));
  }

  SSL* m_Ssl = nullptr;
  int m_Socket = -1;
  int m_Peer = -1;
  std::unique_ptr<MCStoreOverWeb> m_Receiver;
  std::thread m_Loop;
  std::atomic<bool> m_Done{false};
};

// The line the receiver writes to the standard error stream for a refused object.
std::string Refusal(const std::string& instance, const char* status, const std::string& reason) {
  // The message is checked as a whole. The status is written as four hex digits, for example
  // "C000".
  return "tessavo: C-STORE of SOP Instance UID " + instance + " refused with status " + status + ": " + reason + "\n";
}

}  // namespace

TEST_F(MessageLoop, CommandAndDataInOnePduStoreOneObjectAndAnswerByteExact) {
  // Both PDUs are written before the loop starts; they fit in the socket pair's buffer.
  WriteStore(7, "1.2.3.4", CtDataSet());
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedResponse(1, 7, "1.2.3.4", 0x0000);
  Append(expected, kReleaseRp);
  // Exactly one C-STORE response and then the A-RELEASE-RP are expected, with no other bytes.
  EXPECT_EQ(Written(), expected);
  ASSERT_EQ(FiledObjects(), 1u);
  const CDicomFile* file = FirstFiled();
  EXPECT_TRUE(file->m_HasPreamble);
  // The filed object's file meta names the transfer syntax of context 1, explicit VR little
  // endian.
  EXPECT_EQ(TextOf(file->FindTag(0x0002, 0x0010)), "1.2.840.10008.1.2.1");
  EXPECT_EQ(file->GetSOPClassUID(), L"1.2.840.10008.5.1.4.1.1.2");
  EXPECT_NE(m_Socket, -1);  // the connection stays open
}

TEST_F(MessageLoop, FragmentsOverThreePdusAreJoinedInOrder) {
  const Bytes& data = CtDataSet();
  // The last fragment takes the remainder, so nothing is lost. For a size of 10 the pieces are 3,
  // 3 and 4 bytes.
  const size_t third = data.size() / 3;
  Write(Pdu({Pdv(1, 0x03, StoreRequest(1, "1.2.3.5"))}));
  // Control 0x00 marks a data fragment that is not the last one.
  Write(Pdu({Pdv(1, 0x00, Bytes(data.begin(), data.begin() + third))}));
  Write(Pdu({Pdv(1, 0x00, Bytes(data.begin() + third, data.begin() + 2 * third))}));
  Write(Pdu({Pdv(1, 0x02, Bytes(data.begin() + 2 * third, data.end()))}));
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  ASSERT_EQ(FiledObjects(), 1u);
  // The same object read from one piece.
  CDicomFile whole(data.data(), data.size());
  const CDicomFile* filed = FirstFiled();
  const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(filed->FindTag(0x7FE0, 0x0010));
  const auto* wholePixels = dynamic_cast<const CDicomTag7FE0*>(whole.FindTag(0x7FE0, 0x0010));
  ASSERT_TRUE(pixels && wholePixels && !pixels->m_Frames.empty());
  ASSERT_EQ(pixels->m_FrameLengths, wholePixels->m_FrameLengths);
  EXPECT_EQ(memcmp(pixels->m_Frames[0].get(), wholePixels->m_Frames[0].get(), pixels->m_FrameLengths[0]), 0);
  // The filed object has file meta added, while the bare data set has none.
  EXPECT_EQ(filed->m_Tags.size(), whole.m_Tags.size() + 8);  // plus the eight of group 0002
}

// Multi-frame objects of 512 x 512 x 16 bits in one association, sent as storescu sends
// them (one PDV of at most 65528 bytes a PDU): one larger than the memory region a data set
// starts in, then a small one, then a large one again. Each is filed with every frame as
// sent, also after the objects that arrived behind it and after the association.
TEST_F(MessageLoop, MultiFrameObjectsOfAnyLengthAreFiledWithEveryFrame) {
  // One frame is 524288 bytes, so the 70-frame object is 36700160 bytes, far more than the socket
  // buffer holds.
  constexpr size_t kFrameSize = 512 * 512 * 2;
  const uint32_t frameCounts[] = {70, 1, 40};
  // The byte depends on object, frame and offset, so a frame that is shifted, swapped or taken
  // from another object shows up as wrong bytes.
  auto frameByte = [](size_t object, size_t frame, size_t i) {
    return static_cast<char>(i * 7 + frame * 3 + object * 101);
  };
  // The loop must already be reading, otherwise the first large send would block forever.
  RunLoop();
  for (size_t j = 0; j < std::size(frameCounts); ++j) {
    std::string pixels(frameCounts[j] * kFrameSize, '\0');
    for (size_t k = 0; k < frameCounts[j]; ++k)
      for (size_t i = 0; i < kFrameSize; ++i) pixels[k * kFrameSize + i] = frameByte(j, k, i);
    ImageObject object(512, 512, 16, "MONOCHROME2");
    object.Frames(frameCounts[j]).Text(0x0008, 0x0018, "UI", "1.2.3.40." + std::to_string(j)).Pixels(pixels);
    const Bytes data = BareDataSet(object);
    Write(Pdu({Pdv(1, 0x03, StoreRequest(static_cast<uint16_t>(j + 1), "1.2.3.40." + std::to_string(j)))}));
    // Each PDU carries one PDV of up to 65528 bytes. Only the one that reaches the end of the data
    // set gets control 0x02.
    for (size_t at = 0; at < data.size(); at += 65528) {
      const size_t n = std::min<size_t>(65528, data.size() - at);
      Write(Pdu({Pdv(1, at + n == data.size() ? 0x02 : 0x00, Bytes(data.begin() + at, data.begin() + at + n))}));
    }
  }
  Write(kReleaseRq);
  // Sixty seconds, because over a hundred megabytes are sent and checked.
  ASSERT_TRUE(LoopEnds(60));
  Bytes expected;
  for (size_t j = 0; j < std::size(frameCounts); ++j)
    Append(expected, ExpectedResponse(1, static_cast<uint16_t>(j + 1), "1.2.3.40." + std::to_string(j), 0x0000));
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  // The lock is held while the tree is walked. FiledObjects takes the same recursive mutex again.
  std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
  ASSERT_EQ(FiledObjects(), std::size(frameCounts));
  const auto& files = g_DicomDir.m_Patients.at(0)->m_Studies.at(0)->m_Series.at(0)->m_Files;
  for (size_t j = 0; j < files.size(); ++j) {
    SCOPED_TRACE(j);
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(files[j]->FindTag(0x7FE0, 0x0010));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->m_Frames.size(), frameCounts[j]);
    for (size_t k = 0; k < frameCounts[j]; ++k) {
      ASSERT_EQ(pixels->m_FrameLengths[k], kFrameSize);
      const uint8_t* frame = pixels->m_Frames[k].get();
      size_t wrong = 0;
      // Counts mismatched bytes instead of asserting per byte, so a bad frame gives one failure,
      // not half a million.
      for (size_t i = 0; i < kFrameSize; ++i) wrong += frame[i] != static_cast<uint8_t>(frameByte(j, k, i));
      ASSERT_EQ(wrong, 0u) << "frame " << k;
    }
  }
}

// The objects of later associations on the connection are written after those kept from
// earlier ones.
TEST_F(MessageLoop, ObjectsOfEarlierAssociationsKeepTheirFrames) {
  // Each object has four 64 x 64 frames of 16 bits, 32768 bytes in all, filled with a different
  // byte per object.
  const std::string frames[] = {std::string(4 * 64 * 64 * 2, '\x11'), std::string(4 * 64 * 64 * 2, '\x22')};
  for (size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    // The same receiver runs a second message loop on the same connection. LoopEnds has joined the
    // previous thread, so only the flag needs resetting.
    m_Done = false;
    ImageObject object(64, 64, 16, "MONOCHROME2");
    object.Frames(4).Text(0x0008, 0x0018, "UI", "1.2.3.41." + std::to_string(j)).Pixels(frames[j]);
    WriteStore(1, "1.2.3.41." + std::to_string(j), BareDataSet(object));
    Write(kReleaseRq);
    RunLoop();
    ASSERT_TRUE(LoopEnds());
  }
  std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
  ASSERT_EQ(FiledObjects(), 2u);
  const auto& files = g_DicomDir.m_Patients.at(0)->m_Studies.at(0)->m_Series.at(0)->m_Files;
  for (size_t j = 0; j < 2; ++j) {
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(files.at(j)->FindTag(0x7FE0, 0x0010));
    ASSERT_TRUE(pixels && pixels->m_Frames.size() == 4u);
    std::string kept;
    for (size_t k = 0; k < 4; ++k)
      kept.append(reinterpret_cast<const char*>(pixels->m_Frames[k].get()), pixels->m_FrameLengths[k]);
    EXPECT_EQ(kept, frames[j]) << j;
  }
}

TEST_F(MessageLoop, CommandFragmentsAreJoinedToo) {
  const Bytes command = StoreRequest(2, "1.2.3.6");
  // The first 20 command bytes go with control 0x01 (command, not last). The rest goes with 0x03
  // in the same PDU as the data set.
  Write(Pdu({Pdv(1, 0x01, Bytes(command.begin(), command.begin() + 20))}));
  Write(Pdu({Pdv(1, 0x03, Bytes(command.begin() + 20, command.end())), Pdv(1, 0x02, CtDataSet())}));
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedResponse(1, 2, "1.2.3.6", 0x0000);
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(FiledObjects(), 1u);
}

TEST_F(MessageLoop, ResponseWithoutGroupLengthWhenTheRequestHadNone) {
  // The third argument leaves out the request's group length element.
  Write(Pdu({Pdv(1, 0x03, StoreRequest(9, "1.2.3.7", false)), Pdv(1, 0x02, CtDataSet())}));
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedResponse(1, 9, "1.2.3.7", 0x0000, false);
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
}

TEST_F(MessageLoop, NegotiatedSyntaxIsLinedUpWithTheData) {
  // The data set is explicit VR, its context was accepted with implicit VR.
  WriteStore(4, "1.2.3.8", CtDataSet(), 3);
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  ASSERT_EQ(FiledObjects(), 1u);
  // The object is filed under the syntax its bytes are actually in.
  EXPECT_EQ(TextOf(FirstFiled()->FindTag(0x0002, 0x0010)), "1.2.840.10008.1.2.1");
  // The response goes back on the context the request came in on.
  Bytes expected = ExpectedResponse(3, 4, "1.2.3.8", 0x0000);
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
}

TEST_F(MessageLoop, UnreadableDataSetIsRefusedAndNotFiled) {
  StderrCapture errors;
  // A data set that ends inside an element: the CT slice cut 100 bytes into its Pixel Data.
  const Bytes& ct = CtDataSet();
  // Pixel Data's tag in little endian, VR OW and two reserved bytes. A 4-byte length follows, so
  // the value begins 12 bytes after the start of this pattern.
  const Bytes pixelHeader = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0};
  const size_t pixelValue =
      static_cast<size_t>(std::search(ct.begin(), ct.end(), pixelHeader.begin(), pixelHeader.end()) - ct.begin()) + 12;
  ASSERT_LT(pixelValue + 100, ct.size());
  // The cut leaves 100 bytes of a pixel value that claims far more.
  const Bytes truncated(ct.begin(), ct.begin() + static_cast<ptrdiff_t>(pixelValue + 100));
  // 300 bytes of 0xEE do not begin like a data set, so the error points at byte 0.
  WriteStore(1, "1.2.3.9", Bytes(300, 0xEE));
  // No data set at all, although the command says there is none.
  Write(Pdu({Pdv(1, 0x03, StoreRequest(2, "1.2.3.10", true, 0x0001, 0x0101))}));
  WriteStore(3, "1.2.3.11", CtDataSet());
  WriteStore(4, "1.2.3.25", truncated);
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  // Each refused object still gets a C000 response, and the association goes on to store the valid
  // object that follows.
  Bytes expected = ExpectedResponse(1, 1, "1.2.3.9", 0xC000);
  Append(expected, ExpectedResponse(1, 2, "1.2.3.10", 0xC000));
  Append(expected, ExpectedResponse(1, 3, "1.2.3.11", 0x0000));
  Append(expected, ExpectedResponse(1, 4, "1.2.3.25", 0xC000));
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(FiledObjects(), 1u);
  EXPECT_EQ(errors.Text(),
            Refusal("1.2.3.9", "C000", "its data set cannot be read: it does not begin as a DICOM data set (byte 0)") +
                Refusal("1.2.3.10", "C000", "it carries no data set") +
                Refusal("1.2.3.25", "C000",
                        "its data set cannot be read: it ends inside an element (byte " +
                            std::to_string(pixelValue) + ")"));
}

TEST_F(MessageLoop, OversizedDataSetIsDroppedAndRefusedAndTheAssociationGoesOn) {
  StderrCapture errors;
  // The cap equals the CT data set's size, so that data set just fits.
  m_Receiver->m_MaxMessageSize = CtDataSet().size();
  Bytes tooLarge = CtDataSet();
  // Two bytes over the cap.
  tooLarge.resize(tooLarge.size() + 2);
  WriteStore(1, "1.2.3.12", tooLarge);
  WriteStore(2, "1.2.3.13", CtDataSet());
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  // A700 for the dropped object; the next object on the same association is still stored.
  Bytes expected = ExpectedResponse(1, 1, "1.2.3.12", 0xA700);
  Append(expected, ExpectedResponse(1, 2, "1.2.3.13", 0x0000));
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(FiledObjects(), 1u);
  EXPECT_EQ(errors.Text(), Refusal("1.2.3.12", "A700",
                                   "its data set is larger than the Maximum Message Size (" +
                                       std::to_string(CtDataSet().size()) + " bytes)"));
}

TEST_F(MessageLoop, DeflatedDataSetsAreFiledInflatedWithinTheMessageCap) {
  // Context 5 offers CT Image Storage in deflated explicit VR little endian.
  MCNetPresentationContext deflated;
  deflated.m_Id = 5;
  deflated.m_AbstractSyntax = L"1.2.840.10008.5.1.4.1.1.2";
  deflated.m_TransferSyntaxes = {L"1.2.840.10008.1.2.1.99"};
  m_Receiver->m_AssociationData.m_PresentationContexts.push_back(deflated);
  StderrCapture errors;
  // Deflated, an object is far smaller than the cap; inflated, the second one exceeds it.
  m_Receiver->m_MaxMessageSize = CtDataSet().size();
  Bytes padded = CtDataSet();
  // Appends a (FFFC,FFFC) data set trailing padding element, OB with length 4, so the inflated
  // data set is 16 bytes over the cap.
  Append(padded, {0xFC, 0xFF, 0xFC, 0xFF, 'O', 'B', 0, 0, 4, 0, 0, 0, 0, 0, 0, 0});
  WriteStore(1, "1.2.3.20", RawDeflate(CtDataSet()), 5);
  WriteStore(2, "1.2.3.21", RawDeflate(padded), 5);
  WriteStore(3, "1.2.3.22", CtDataSet(), 5);  // not deflated at all
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedResponse(5, 1, "1.2.3.20", 0x0000);
  Append(expected, ExpectedResponse(5, 2, "1.2.3.21", 0xA700));
  // Raw bytes on the deflated context cannot be inflated and are refused with C000, not A700.
  Append(expected, ExpectedResponse(5, 3, "1.2.3.22", 0xC000));
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  const std::string cap = "the Maximum Message Size (" + std::to_string(CtDataSet().size()) + " bytes)";
  EXPECT_EQ(errors.Text(), Refusal("1.2.3.21", "A700", "its deflated data set inflates to more than " + cap) +
                               Refusal("1.2.3.22", "C000", "its deflated data set does not inflate"));
  ASSERT_EQ(FiledObjects(), 1u);
  const CDicomFile* file = FirstFiled();
  EXPECT_EQ(TextOf(file->FindTag(0x0002, 0x0010)), "1.2.840.10008.1.2.1");
  // The stored object is the inflated data set, written as explicit VR little endian.
  EXPECT_TRUE(file->m_ExplicitVR && file->m_LittleEndian);
  EXPECT_EQ(file->m_Rows, 128u);
}

// A sender that puts a Part 10 stream with a deflated data set into the message: inflated, the
// data set is held to the message cap as well.
TEST_F(MessageLoop, DeflatedPart10StreamsInflateWithinTheMessageCap) {
  // Builds a Part 10 stream: a 128-byte zero preamble, "DICM", (0002,0000) UL holding the group's
  // length, then (0002,0010) UI with the deflated syntax, then the raw-deflated data set.
  auto part10 = [](const Bytes& dataSet) {
    const std::string syntax = "1.2.840.10008.1.2.1.99";
    Bytes stream(128, 0);
    Append(stream, {'D', 'I', 'C', 'M', 0x02, 0x00, 0x00, 0x00, 'U', 'L', 4, 0});
    // The group length value is the 8-byte header of the transfer syntax element plus its 22
    // characters, which is 30.
    Append(stream, {static_cast<uint8_t>(8 + syntax.size()), 0, 0, 0, 0x02, 0x00, 0x10, 0x00, 'U', 'I'});
    Append(stream, {static_cast<uint8_t>(syntax.size()), 0});
    Append(stream, Bytes(syntax.begin(), syntax.end()));
    Append(stream, RawDeflate(dataSet));
    return stream;
  };
  // A margin of 100 bytes above the CT data set.
  m_Receiver->m_MaxMessageSize = CtDataSet().size() + 100;
  StderrCapture errors;
  Bytes padded = CtDataSet();
  // A trailing padding element of 400 bytes (0x0190), so the inflated data set is 412 bytes bigger
  // and 312 over the cap.
  Append(padded, {0xFC, 0xFF, 0xFC, 0xFF, 'O', 'B', 0, 0, 0x90, 0x01, 0, 0});
  Append(padded, Bytes(400, 0));
  WriteStore(1, "1.2.3.23", part10(CtDataSet()));
  WriteStore(2, "1.2.3.24", part10(padded));
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedResponse(1, 1, "1.2.3.23", 0x0000);
  // A Part 10 stream that inflates past the cap is refused as unreadable (C000), not with A700.
  Append(expected, ExpectedResponse(1, 2, "1.2.3.24", 0xC000));
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  // The deflated data set begins after the 132 bytes of preamble and magic and 42 of group 0002.
  EXPECT_EQ(errors.Text(),
            Refusal("1.2.3.24", "C000",
                    "its data set cannot be read: it does not inflate within the size allowed (byte 174)"));
  ASSERT_EQ(FiledObjects(), 1u);
  EXPECT_EQ(FirstFiled()->m_Rows, 128u);
}

TEST(MaxMessageSize, SettingOrTwoGibibytes) {
  // Unset, the cap is 2 GiB, 2147483648 bytes.
  EXPECT_EQ(MaxMessageSizeFromSettings(), uint64_t{2} << 30);
  for (const auto& [text, value] : std::vector<std::pair<const wchar_t*, uint64_t>>{
           {L"1048576", 1048576}, {L" 8589934592 ", 8589934592}, {L"0", uint64_t{2} << 30},
           {L"-5", uint64_t{2} << 30}, {L"12MB", uint64_t{2} << 30}}) {
    ASSERT_TRUE(WriteProfileString(L"Settings", L"Maximum Message Size", text));
    EXPECT_EQ(MaxMessageSizeFromSettings(), value) << text;
  }
  // Clears the value the loop wrote.
  WriteProfileString(L"Settings", L"Maximum Message Size", L"");
}

TEST_F(MessageLoop, ReleaseInTwoReadsIsAnsweredAfterTheSecond) {
  RunLoop();
  // Only 4 of the release request's 10 bytes are sent.
  Write(Bytes(kReleaseRq.begin(), kReleaseRq.begin() + 4));
  // Waiting for the rest of the PDU, the receiver has taken the first part without answering.
  ASSERT_TRUE(WaitFor(AThreadIsPolling));
  EXPECT_TRUE(Written().empty());
  Write(Bytes(kReleaseRq.begin() + 4, kReleaseRq.end()));
  ASSERT_TRUE(LoopEnds());
  EXPECT_EQ(Written(), kReleaseRp);
}

TEST_F(MessageLoop, EndsWithoutAnswer) {
  // Each case must end the loop with nothing written back, leaving the socket open.
  const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
      {"A-ABORT", {kAbort}},
      {"A-ABORT between the PDUs of a message",
       {Pdu({Pdv(1, 0x03, StoreRequest(1, "1.2.3.14"))}), Pdu({Pdv(1, 0x00, Bytes(100, 1))}), kAbort}},
      {"a PDV longer than its PDU",
       {[] {
         Bytes pdu = Pdu({Pdv(1, 0x03, StoreRequest(1, "1.2.3.15"))});
         // The PDV's length field sits at offset 6, after the PDU header. Adding one makes the PDV
         // claim a byte beyond its PDU.
         StoreBE32(pdu.data() + 6, LoadBE32(pdu.data() + 6) + 1);
         return pdu;
       }()}},
      {"a PDU header claiming 4 GiB then a PDV claiming as much",
       {Bytes{0x04, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 3}}},
      {"data before the command", {Pdu({Pdv(1, 0x02, CtDataSet())})}},
      {"a command that does not parse", {Pdu({Pdv(1, 0x03, Bytes(7, 0))})}},
      {"an A-ASSOCIATE-RQ", {Bytes{0x01, 0, 0, 0, 0, 4, 0, 1, 0, 0}}},
  };
  for (const auto& [name, writes] : cases) {
    SCOPED_TRACE(name);
    m_Done = false;
    RunLoop();
    for (const Bytes& b : writes) Write(b);
    ASSERT_TRUE(LoopEnds());
    EXPECT_TRUE(Written().empty());
    EXPECT_NE(m_Socket, -1);
  }
  // No case files anything, not even the first one, which had sent a command.
  EXPECT_EQ(FiledObjects(), 0u);
}

TEST_F(MessageLoop, ObjectsBeforeAnAbortStayFiled) {
  WriteStore(1, "1.2.3.16", CtDataSet());
  Write(Pdu({Pdv(1, 0x03, StoreRequest(2, "1.2.3.17"))}));
  Write(kAbort);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  // Only the completed store is answered; the request cut off by the abort gets nothing.
  EXPECT_EQ(Written(), ExpectedResponse(1, 1, "1.2.3.16", 0x0000));
  EXPECT_EQ(FiledObjects(), 1u);
}

TEST_F(MessageLoop, TwoMessagesInOneReadAreBothHandled) {
  // One send holds both PDUs, so the receiver must keep the bytes after the first PDU for its next
  // message.
  Bytes both = Pdu({Pdv(1, 0x03, StoreRequest(5, "1.2.3.18")), Pdv(1, 0x02, CtDataSet())});
  Append(both, kReleaseRq);
  Write(both);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedResponse(1, 5, "1.2.3.18", 0x0000);
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
}

// The download thread reads "next" on the same connection once the association has ended, and
// the server may send it right behind the PDU that ends the association.
TEST_F(MessageLoop, BytesAfterThePduThatEndsTheAssociationStayOnTheConnection) {
  const Bytes next = {'n', 'e', 'x', 't', 0};
  for (const Bytes& last : {kAbort, kReleaseRq}) {
    // The first byte is the PDU type, 0x07 for A-ABORT.
    SCOPED_TRACE(last[0] == 0x07 ? "A-ABORT" : "A-RELEASE-RQ");
    m_Done = false;
    Bytes bytes = last;
    Append(bytes, next);
    Write(bytes);
    RunLoop();
    ASSERT_TRUE(LoopEnds());
    // Drains the replies from the peer end; they are not checked here.
    Written();
    uint8_t after[16] = {};
    // Read from the receiver's own end: exactly the five bytes remain, so the loop read no further
    // than the PDU that ended the association.
    ASSERT_EQ(recv(m_Socket, after, sizeof after, MSG_DONTWAIT), static_cast<ssize_t>(next.size()));
    EXPECT_EQ(Bytes(after, after + next.size()), next);
  }
}

TEST_F(MessageLoop, ClosedConnectionMidMessageEndsAtOnce) {
  Write(Pdu({Pdv(1, 0x03, StoreRequest(1, "1.2.3.19"))}));
  // The receiver sees end-of-stream after the command PDU, while its own end stays open.
  shutdown(m_Peer, SHUT_WR);
  RunLoop();
  // The end of the stream ends the wait; no 60-second retry loop.
  ASSERT_TRUE(LoopEnds(10));
  EXPECT_EQ(FiledObjects(), 0u);
}

TEST_F(MessageLoop, SilenceAfterAPartialMessageEndsTheAssociationWithTheConnectionOpen) {
  // Waiting time, in milliseconds, for the rest of a message before the association ends.
  m_Receiver->m_MessageSilenceMs = 300;
  Write(Pdu({Pdv(1, 0x03, StoreRequest(1, "1.2.3.20"))}));
  // Half a PDU header follows, then silence.
  Write(Bytes{0x04, 0x00, 0x00});  // half a PDU header
  RunLoop();
  ASSERT_TRUE(LoopEnds(10));
  EXPECT_NE(m_Socket, -1);
  EXPECT_TRUE(Written().empty());
}

TEST(CStoreResponse, MessageIdMovesAndTheRestIsKept) {
  MCNetFieldArray request;
  const Bytes command = StoreRequest(7, "1.2.3");
  ASSERT_TRUE(request.Parse(command.data(), command.size()));
  MCNetFieldArray response;
  // Builds the response for context 5 from the parsed request.
  const std::unique_ptr<MCNetData> pdu = MCNetCStoreSCP().BuildResponse(request, 5, response);
  ASSERT_NE(pdu, nullptr);
  EXPECT_EQ(pdu->m_Buffer, ExpectedResponse(5, 7, "1.2.3", 0x0000));
  // The request's (0000,0110) Message ID is not carried over; its value reappears below in
  // (0000,0120).
  EXPECT_EQ(response.FindField(0x0000, 0x0110), nullptr);
  ASSERT_NE(response.FindField(0x0000, 0x0120), nullptr);
  EXPECT_EQ(LoadLE16(response.FindField(0x0000, 0x0120)->m_Value.data()), 7);
  // (0000,0700) Priority and (0000,1030) are left out of the response.
  EXPECT_EQ(response.FindField(0x0000, 0x0700), nullptr);
  EXPECT_EQ(response.FindField(0x0000, 0x1030), nullptr);
}

namespace {

// An A-ABORT from the service user (PS3.8 9.3.8: source 0, reason not significant).
const Bytes kUserAbort = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};

// A C-ECHO request as echoscu sends it (PS3.7 9.3.5.1).
Bytes EchoRequest(uint16_t messageId) {
  Bytes e = Element(0x0002, Uid("1.2.840.10008.1.1"));
  // Command field 0x0030 is C-ECHO-RQ; Data Set Type 0x0101 means no data set.
  Append(e, Element(0x0100, Word(0x0030)));
  Append(e, Element(0x0110, Word(messageId)));
  Append(e, Element(0x0800, Word(0x0101)));
  return WithGroupLength(e);
}

// The C-ECHO response of PS3.7 9.3.5.2 in one P-DATA-TF PDU.
Bytes ExpectedEchoResponse(uint8_t context, uint16_t messageId) {
  Bytes e = Element(0x0002, Uid("1.2.840.10008.1.1"));
  // Command field 0x8030 is C-ECHO-RSP, and status 0x0000 is success.
  Append(e, Element(0x0100, Word(0x8030)));
  Append(e, Element(0x0120, Word(messageId)));
  Append(e, Element(0x0800, Word(0x0101)));
  Append(e, Element(0x0900, Word(0x0000)));
  return Pdu({Pdv(context, 0x03, WithGroupLength(e))});
}

}  // namespace

TEST_F(MessageLoop, VerificationIsAnsweredAndTheStoresAfterItAreFiled) {
  // The echo arrives on context 3, and its response goes back on the same ID.
  Write(Pdu({Pdv(3, 0x03, EchoRequest(1))}));
  WriteStore(2, "1.2.3.30", CtDataSet());
  Write(kReleaseRq);
  RunLoop();
  ASSERT_TRUE(LoopEnds());
  Bytes expected = ExpectedEchoResponse(3, 1);
  Append(expected, ExpectedResponse(1, 2, "1.2.3.30", 0x0000));
  Append(expected, kReleaseRp);
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(FiledObjects(), 1u);
}

TEST_F(MessageLoop, ACommandThisSideDoesNotServeIsAbortedAtOnce) {
  // Three commands the receiver does not serve: C-FIND-RQ, C-GET-RQ and a C-STORE-RSP.
  struct Case { const char* name; uint16_t commandField; uint16_t dataSetType; };
  for (const Case& c : {Case{"C-FIND-RQ", 0x0020, 0x0000}, Case{"C-GET-RQ", 0x0010, 0x0000},
                        Case{"C-STORE-RSP", 0x8001, 0x0101}}) {
    SCOPED_TRACE(c.name);
    m_Done = false;
    RunLoop();
    Bytes command = StoreRequest(1, "1.2.3.31", true, c.commandField, c.dataSetType);
    std::vector<Bytes> pdvs = {Pdv(1, 0x03, command)};
    // A data PDV is added only when the command announces a data set. The C-STORE-RSP case
    // announces none.
    if (c.dataSetType != 0x0101) pdvs.push_back(Pdv(1, 0x02, Bytes(8, 0)));
    Write(Pdu(pdvs));
    ASSERT_TRUE(LoopEnds());
    // The only reply is an A-ABORT from the service user, with no command response first.
    EXPECT_EQ(Written(), kUserAbort);
    EXPECT_NE(m_Socket, -1) << "the connection stays for the next \"next\"";
  }
  EXPECT_EQ(FiledObjects(), 0u);
}
