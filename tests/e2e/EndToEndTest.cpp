// The download end to end: the stand-in server relays real associations from DCMTK's storescu
// to the download thread, and the received-object tree is compared with the files sent.
// Hostile servers must end the download cleanly, keeping what arrived before the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <optional>
#include <sstream>
#include <thread>

#include "ServerHarness.h"
#include "common/BlockedThreads.h"
#include "common/DimseBuilders.h"
#include "common/ScratchFolder.h"
#include "common/SplitFrames.h"
#include "common/StderrCapture.h"
#include "common/TestPaths.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/Export.h"
#include "download/LaunchUrl.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "platform/Text.h"

namespace {

using namespace dimse;
using Clock = std::chrono::steady_clock;

struct Batch {
  std::vector<std::string> options;  // storescu's, beside -v -R and the time-outs
  std::vector<std::string> files;    // pydicom fixtures, or paths of files made by the test
};

// The batches of the good run: each uncompressed encoding, and each compressed one storescu
// can send as it is (it proposes a separate context for each transfer syntax, so the
// compressed one is accepted as proposed).
const std::vector<Batch>& GoodBatches() {
  static const std::vector<Batch> batches = {
      {{}, {"CT_small.dcm", "MR_small.dcm", "SC_rgb_small_odd.dcm", "reportsi.dcm", "waveform_ecg.dcm",
            "liver_1frame.dcm", "SC_ybr_full_422_uncompressed.dcm"}},
      {{"-xi"}, {"MR_small_implicit.dcm", "rtdose.dcm", "rtplan.dcm", "SC_rgb_jpeg_dcmd.dcm"}},
      {{"-xb"}, {"MR_small_bigendian.dcm", "rtdose_expb.dcm", "ExplVR_BigEnd.dcm", "liver_expb_1frame.dcm"}},
      {{"-xy"}, {"SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_small_odd_jpeg.dcm"}},
      {{"-xx"}, {"JPEG-lossy.dcm"}},
      {{"-xs"}, {"SC_rgb_jpeg_gdcm.dcm"}},
      {{"-xr"}, {"MR_small_RLE.dcm", "SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit.dcm"}},
      {{"-xv"}, {"MR_small_jp2klossless.dcm", "J2K_pixelrep_mismatch.dcm"}},
      {{"-xw"}, {"JPEG2000.dcm", "SC_rgb_gdcm_KY.dcm"}},
      {{"-xt"}, {"MR_small_jpeg_ls_lossless.dcm"}},
      // A context for deflate alone, as storescu proposes it: filed inflated.
      {{"-xd"}, {"image_dfl.dcm"}},
      {{"--max-send-pdu", "4096"}, {"CT_small.dcm", "waveform_ecg.dcm"}},
  };
  return batches;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The server step that relays one storescu association of the batch.
std::string RelayStep(const Batch& batch) {
  std::vector<std::string> options = {"-v", "-R", "-to", "20", "-ta", "20", "-td", "20"};
  options.insert(options.end(), batch.options.begin(), batch.options.end());
  std::string json = "relay:{\"options\": [";
  for (size_t i = 0; i < options.size(); ++i) json += (i ? ", " : "") + JsonString(options[i]);
  json += "], \"files\": [";
  for (size_t i = 0; i < batch.files.size(); ++i) {
    const std::string& file = batch.files[i];
    json += (i ? ", " : "") + JsonString(file.front() == '/' ? file : PydicomTestFile(file));
  }
  return json + "]}";
}

// "next", "ok", one relayed association and the pause before the next "next".
std::vector<std::string> RelaySteps(const Batch& batch) {
  return {"next", "expect-ok", RelayStep(batch), "sleep:300"};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_DicomDir.Clear();
    g_SeparateUltrasoundSeries = true;  // as the application object sets it
  }
  void TearDown() override {
    StopDownload();
    g_UpdateSeriesListHook = nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_SelectedSeries = -1;
    g_DicomDir.Clear();
  }

  // Runs one download against the server; true when it ended by itself within the time.
  bool Download(ServerProcess& server, int seconds) {
    g_LaunchUrl = L"vederar://host=127.0.0.1:" + std::to_wstring(server.Port()) +
                  L"&ssl=no&action=get&session_id=e2e";
    if (!ParseLaunchUrl() || !StartDownloadThread()) return false;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (IsDownloadRunning() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = !IsDownloadRunning();
    StopDownload();
    return ended;
  }
};

// storescu's verdict on every object of every relayed association.
void ExpectStorescuSucceeded(const ServerProcess& server, size_t objects, size_t associations) {
  size_t successes = 0;
  for (const std::string& line : server.LogLinesStartingWith("storescu ")) {
    successes += line.find("Received Store Response (Success)") != std::string::npos;
    // Each object goes in the transfer syntax of its file: "Converting transfer syntax: X -> X".
    const std::string converting = "Converting transfer syntax: ";
    const size_t at = line.find(converting);
    if (at == std::string::npos) continue;
    const std::string syntaxes = line.substr(at + converting.size());
    const size_t arrow = syntaxes.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << line;
    EXPECT_EQ(syntaxes.substr(0, arrow), syntaxes.substr(arrow + 4)) << line;
  }
  EXPECT_EQ(successes, objects);
  const auto codes = server.LogLinesStartingWith("relay rc=");
  EXPECT_EQ(codes.size(), associations);
  for (const std::string& code : codes) EXPECT_EQ(code, "0");
}

struct FiledObject {
  int patient, study, series, position;
  CDicomFile* file;
};

std::vector<FiledObject> FiledObjects() {
  std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
  std::vector<FiledObject> all;
  for (size_t p = 0; p < g_DicomDir.m_Patients.size(); ++p) {
    const auto& patient = *g_DicomDir.m_Patients[p];
    for (size_t s = 0; s < patient.m_Studies.size(); ++s) {
      const auto& study = *patient.m_Studies[s];
      for (size_t r = 0; r < study.m_Series.size(); ++r) {
        const auto& series = *study.m_Series[r];
        EXPECT_EQ(series.m_Images.size(), series.m_Files.size());
        for (size_t n = 0; n < series.m_Files.size(); ++n)
          all.push_back({int(p), int(s), int(r), int(n), series.m_Files[n].get()});
      }
    }
  }
  return all;
}

std::string TagText(const CDicomTag& tag) {
  char text[16];
  snprintf(text, sizeof text, "(%04X,%04X)", tag.m_Group, tag.m_Element);
  return text;
}

std::string Value(const CDicomTag* tag) {
  if (!tag || !tag->m_Data.m_Bytes) return std::string();
  std::string s(reinterpret_cast<const char*>(tag->m_Data.m_Bytes.get()), tag->StoredLength());
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// What storescu may change when it encodes a file's data set for the network: it drops group
// lengths and the Data Set Trailing Padding (FFFC,FFFC), and DCMTK writes encapsulated Pixel
// Data as OB and pads text values with one space.
bool SenderMayDrop(const CDicomTag& tag, bool topLevel) {
  if (tag.m_Element == 0x0000 && tag.m_Group != 0xFFFE) return true;
  if (tag.m_Group == 0xFFFC && tag.m_Element == 0xFFFC) return true;
  return topLevel && tag.m_Group == 0x0002;
}

std::vector<const CDicomTag*> Compared(const std::vector<std::unique_ptr<CDicomTag>>& elements, bool topLevel) {
  std::vector<const CDicomTag*> kept;
  for (const auto& e : elements)
    if (!SenderMayDrop(*e, topLevel)) kept.push_back(e.get());
  return kept;
}

bool IsEncapsulatedPixelData(const CDicomTag& tag) {
  return tag.m_Group == 0x7FE0 && tag.m_Element == 0x0010 && !tag.m_Children.empty();
}

bool IsBinaryVR(const std::wstring& vr) {
  return vr == L"OB" || vr == L"OW" || vr == L"OF" || vr == L"OD" || vr == L"OL" || vr == L"UN" || vr == L"US" ||
         vr == L"SS" || vr == L"UL" || vr == L"SL" || vr == L"FL" || vr == L"FD" || vr == L"AT" || vr.empty();
}

bool SameValue(const CDicomTag& e, const CDicomTag& f) {
  std::string a(reinterpret_cast<const char*>(e.m_Data.m_Bytes.get()), e.m_Data.m_Bytes ? e.StoredLength() : 0);
  std::string b(reinterpret_cast<const char*>(f.m_Data.m_Bytes.get()), f.m_Data.m_Bytes ? f.StoredLength() : 0);
  if (!IsBinaryVR(e.GetEffectiveVR())) {
    while (!a.empty() && (a.back() == ' ' || a.back() == '\0')) a.pop_back();
    while (!b.empty() && (b.back() == ' ' || b.back() == '\0')) b.pop_back();
  }
  return a == b;
}

// The first difference between two element lists as the reader read them, or empty; the VRs
// only when `compareVR` says so.
std::string Difference(const std::vector<std::unique_ptr<CDicomTag>>& a, const std::vector<std::unique_ptr<CDicomTag>>& b,
                       bool topLevel, const std::string& path, bool compareVR = true) {
  const auto x = Compared(a, topLevel), y = Compared(b, topLevel);
  for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
    if (i >= x.size()) return path + TagText(*y[i]) + " missing";
    if (i >= y.size()) return path + TagText(*x[i]) + " not in the source";
    const CDicomTag& e = *x[i];
    const CDicomTag& f = *y[i];
    const std::string where = path + TagText(e);
    if (e.m_Group != f.m_Group || e.m_Element != f.m_Element) return where + " against " + TagText(f);
    if (compareVR && e.GetEffectiveVR() != f.GetEffectiveVR() &&
        !(IsEncapsulatedPixelData(e) && IsEncapsulatedPixelData(f)))
      return where + ": VR " + Utf8FromWide(e.GetEffectiveVR()) + " against " + Utf8FromWide(f.GetEffectiveVR());
    if (!SameValue(e, f))
      return where + ": value \"" + Value(&e).substr(0, 40) + "\" against \"" + Value(&f).substr(0, 40) + "\"";
    const auto* ep = dynamic_cast<const CDicomTag7FE0*>(&e);
    const auto* fp = dynamic_cast<const CDicomTag7FE0*>(&f);
    if (ep && fp) {
      if (ep->m_FrameLengths != fp->m_FrameLengths) return where + ": frame lengths differ";
      for (size_t k = 0; k < ep->m_Frames.size(); ++k)
        if (memcmp(ep->m_Frames[k].get(), fp->m_Frames[k].get(), ep->m_FrameLengths[k]) != 0)
          return where + ": frame " + std::to_string(k) + " differs";
    } else if (ep || fp) {
      return where + ": native frames on one side only";
    }
    const std::string inner = Difference(e.m_Children, f.m_Children, false, where + "/", compareVR);
    if (!inner.empty()) return inner;
  }
  return std::string();
}

// "patient study series position index" lines of tests/e2e/expected_tree.py.
std::vector<std::vector<int>> ExpectedTree(const std::vector<std::string>& files) {
  std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/e2e/expected_tree.py' --separate-us";
  for (const std::string& f : files) command += " '" + f + "'";
  std::vector<std::vector<int>> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return rows;
  int p, s, r, n, i;
  while (fscanf(pipe, "%d %d %d %d %d", &p, &s, &r, &n, &i) == 5) rows.push_back({p, s, r, n, i});
  pclose(pipe);
  return rows;
}

// The files of which no earlier one holds the same data set, whatever its encoding: a repeat
// is kept once.
std::vector<std::string> WithoutRepeats(const std::vector<std::string>& sentFiles) {
  std::vector<std::string> kept;
  std::vector<std::unique_ptr<CDicomFile>> objects;
  for (const std::string& path : sentFiles) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    auto object = std::make_unique<CDicomFile>(bytes.data(), bytes.size());
    const bool repeat = std::any_of(objects.begin(), objects.end(), [&](const auto& earlier) {
      return Difference(object->m_Tags, earlier->m_Tags, true, "", false).empty();
    });
    if (repeat) continue;
    kept.push_back(path);
    objects.push_back(std::move(object));
  }
  return kept;
}

// Every filed object stands where pydicom's grouping puts it and equals its source file; a
// file sent again with the same data set is filed once.
void ExpectTreeHolds(const std::vector<std::string>& sent) {
  const std::vector<std::string> sentFiles = WithoutRepeats(sent);
  const auto expected = ExpectedTree(sentFiles);
  ASSERT_EQ(expected.size(), sentFiles.size()) << "tests/e2e/expected_tree.py failed";
  const auto filed = FiledObjects();
  ASSERT_EQ(filed.size(), expected.size());
  for (size_t k = 0; k < filed.size(); ++k) {
    const FiledObject& got = filed[k];
    const auto& want = expected[k];
    const std::string& source = sentFiles[want[4]];
    SCOPED_TRACE(source);
    EXPECT_EQ((std::vector<int>{got.patient, got.study, got.series, got.position}),
              (std::vector<int>{want[0], want[1], want[2], want[3]}));
    const std::vector<uint8_t> bytes = ReadFileBytes(source);
    const CDicomFile original(bytes.data(), bytes.size());
    ASSERT_FALSE(original.m_Tags.empty());
    EXPECT_TRUE(got.file->m_HasPreamble);
    EXPECT_EQ(Value(got.file->FindTag(0x0002, 0x0010)), Value(original.FindTag(0x0002, 0x0010)));
    // The bits elements file meta information adds to an image that lacked them.
    std::vector<std::unique_ptr<CDicomTag>> received;
    for (const auto& e : got.file->m_Tags) {
      const bool added = e->m_Group == 0x0028 && (e->m_Element == 0x0101 || e->m_Element == 0x0102) &&
                         !original.FindTag(0x0028, 0x0101);
      if (!added) received.push_back(CopyDicomTag(*e));
    }
    EXPECT_EQ(Difference(received, original.m_Tags, true, ""), "");
  }
}

std::vector<std::string> FilesOf(const std::vector<Batch>& batches) {
  std::vector<std::string> files;
  for (const Batch& b : batches)
    for (const std::string& f : b.files) files.push_back(PydicomTestFile(f));
  return files;
}

}  // namespace

TEST_F(EndToEnd, EveryEncodingArrivesWhole) {
  std::vector<std::string> steps;
  for (const Batch& batch : GoodBatches()) {
    const auto more = RelaySteps(batch);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  steps.push_back("end:done");
  ServerProcess server;
  ASSERT_TRUE(server.Start(steps));
  ASSERT_TRUE(Download(server, 100));
  ASSERT_TRUE(server.WaitForExit(30));
  const std::vector<std::string> files = FilesOf(GoodBatches());
  ExpectStorescuSucceeded(server, files.size(), GoodBatches().size());
  ExpectTreeHolds(files);
}

// The windows read the tree through the series list while the download thread files into it:
// every object reaches its record. Under the thread sanitizer this is where filing without the
// tree lock shows.
TEST_F(EndToEnd, TheSeriesListReadBesideTheDownloadEndsWithEveryObject) {
  const Batch& batch = GoodBatches()[0];
  ServerProcess server;
  ASSERT_TRUE(server.Start(Concat({RelaySteps(batch), {"end:done"}})));
  g_LaunchUrl = L"vederar://host=127.0.0.1:" + std::to_wstring(server.Port()) + L"&ssl=no&action=get&session_id=e2e";
  g_UpdateSeriesListHook = UpdateSeriesList;  // the thread's last act, as in the program
  ASSERT_TRUE(ParseLaunchUrl() && StartDownloadThread());
  std::vector<SeriesRecord> copies;
  size_t seenWhileRunning = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
    g_SelectedSeries = 0;
  }
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (IsDownloadRunning() && Clock::now() < end) {
    // What the windows do with the list: bring it up to date, copy it, show a frame.
    UpdateSeriesList();
    CopySeriesList(copies);
    SetSelectedSeriesFrame(0);
    for (const SeriesRecord& record : copies)
      for (const CDicomFile* image : record.m_Images) seenWhileRunning += image != nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  StopDownload();
  EXPECT_GT(seenWhileRunning, 0u) << "the list was never read while objects were there";
  CopySeriesList(copies);
  const auto expected = ExpectedTree(FilesOf({batch}));
  std::set<std::vector<int>> series;
  for (const auto& row : expected) series.insert({row[0], row[1], row[2]});
  EXPECT_EQ(copies.size(), series.size());
  size_t images = 0;
  for (const SeriesRecord& record : copies) {
    images += record.m_Images.size();
    for (const CDicomFile* image : record.m_Images) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->GetSeriesInstanceUID(), record.m_Series->m_SeriesInstanceUID);
    }
  }
  EXPECT_EQ(images, batch.files.size());
  ExpectTreeHolds(FilesOf({batch}));
}

namespace {

// Files of the bytes, for the server's send-file step.
std::string FileOf(const Bytes& bytes) { return WriteTempFile(bytes); }

const Batch kBefore = {{}, {"CT_small.dcm", "MR_small.dcm"}};
const Batch kAfter = {{"-xr"}, {"SC_rgb_rle.dcm"}};

// A C-STORE request with the first part of its data set, in P-DATA-TF PDUs of context 1.
Bytes PartOfAStore() {
  Bytes bytes = Pdu({Pdv(1, 0x03, StoreRequest(1, "1.2.3.4"))});
  Append(bytes, Pdu({Pdv(1, 0x00, Bytes(4000, 0x11))}));
  return bytes;
}

struct HostileCase {
  const char* name;
  std::vector<std::string> fault;  // server steps after the first batch
  bool batchAfter;                 // a good batch follows on the same connection
};

}  // namespace

TEST_F(EndToEnd, HostileServersEndTheDownloadCleanly) {
  const Bytes request = CaptureStorescuRequest({"-R"});
  ASSERT_GT(request.size(), 100u);
  const std::string rq = FileOf(request);
  const std::string truncatedRq = FileOf(Bytes(request.begin(), request.begin() + 100));
  // A P-DATA-TF PDU that claims 4 GiB, holding a C-STORE command and a data PDV as long.
  Bytes huge = {0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes command = StoreRequest(1, "1.2.3.5");
  Append(huge, Pdv(1, 0x03, command));
  Append(huge, BE32(0xFFFFFFFFu - 6 - static_cast<uint32_t>(command.size() + 6) - 4));
  Append(huge, {1, 0x00});
  Append(huge, Bytes(70000, 0x22));
  // An A-ASSOCIATE-RQ header that claims 4 GiB.
  Bytes hugeRq(request.begin(), request.begin() + 74);
  hugeRq[2] = hugeRq[3] = hugeRq[4] = hugeRq[5] = 0xFF;
  Bytes abortMidMessage = PartOfAStore();
  Append(abortMidMessage, kAbort);

  const std::vector<std::string> associate = {"next", "expect-ok", "send-file:" + rq, "read-pdu"};
  auto after = [&](std::vector<std::string> steps) {
    return Concat({associate, steps});
  };
  const std::vector<HostileCase> cases = {
      {"garbage after next", {"next", "expect-ok", "send-hex:deadbeef00112233445566778899", "sleep:500", "close"}, false},
      {"a PDU header claiming 4 GiB", after({"send-file:" + FileOf(huge), "sleep:300", "close"}), false},
      {"an A-ASSOCIATE-RQ claiming 4 GiB", {"next", "expect-ok", "send-file:" + FileOf(hugeRq), "sleep:300", "close"},
       false},
      {"a truncated A-ASSOCIATE-RQ, then silence", {"next", "expect-ok", "send-file:" + truncatedRq, "sleep:2000", "close"},
       false},
      {"an A-ABORT in the middle of a message", after({"send-file:" + FileOf(abortMidMessage), "sleep:300"}), true},
      {"break between batches", {"next", "expect-ok", "break", "expect-ok", "sleep:300"}, true},
      {"a closed connection in the middle of an object", after({"send-file:" + FileOf(PartOfAStore()), "close"}), false},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_DicomDir.Clear();
    std::vector<std::string> steps = Concat({RelaySteps(kBefore), c.fault});
    if (c.batchAfter) steps = Concat({steps, RelaySteps(kAfter), {"end:done"}});
    ServerProcess server;
    ASSERT_TRUE(server.Start(steps));
    ASSERT_TRUE(Download(server, 30));
    ASSERT_TRUE(server.WaitForExit(30));
    std::vector<Batch> sent = {kBefore};
    if (c.batchAfter) sent.push_back(kAfter);
    size_t objects = 0;
    for (const Batch& b : sent) objects += b.files.size();
    ExpectStorescuSucceeded(server, objects, sent.size());
    ExpectTreeHolds(FilesOf(sent));
  }
}

// TCP is a byte stream: a server whose "next" leaves in two segments ("ne", a pause, "xt" and
// the zero byte; or the four letters, a pause, the zero byte) is answered each time, and the
// associations that follow deliver their objects.
TEST_F(EndToEnd, NextSplitOverTwoSegmentsIsAnswered) {
  ServerProcess server;
  // Split inside the word, then between the four letters and the zero byte.
  ASSERT_TRUE(server.Start({"next-split", "expect-ok", RelayStep(kBefore), "sleep:300", "next4", "sleep:300",
                            "send-hex:00", "expect-ok", RelayStep(kAfter), "sleep:300", "end:done"}));
  ASSERT_TRUE(Download(server, 30));
  ASSERT_TRUE(server.WaitForExit(30));
  EXPECT_EQ(server.LogLinesStartingWith("ok").size(), 2u);
  ExpectStorescuSucceeded(server, kBefore.files.size() + kAfter.files.size(), 2);
  ExpectTreeHolds(FilesOf({kBefore, kAfter}));
}

// A server that aborts an association may send its next "next" at once: the download must
// still see it and take the batch that follows.
TEST_F(EndToEnd, AnAbortWithTheNextNextRightBehindItLosesNoBatch) {
  const std::string rq = FileOf(CaptureStorescuRequest({"-R"}));
  Bytes abortThenNext = PartOfAStore();
  Append(abortThenNext, kAbort);
  Append(abortThenNext, {'n', 'e', 'x', 't', 0});
  const std::vector<std::string> fault = {"next", "expect-ok", "send-file:" + rq, "read-pdu",
                                          "send-file:" + FileOf(abortThenNext), "expect-ok", RelayStep(kAfter),
                                          "sleep:300", "end:done"};
  ServerProcess server;
  ASSERT_TRUE(server.Start(Concat({RelaySteps(kBefore), fault})));
  ASSERT_TRUE(Download(server, 30));
  ASSERT_TRUE(server.WaitForExit(30));
  ExpectStorescuSucceeded(server, kBefore.files.size() + kAfter.files.size(), 2);
  ExpectTreeHolds(FilesOf({kBefore, kAfter}));
}

// The program's exit stops the download: in the middle of an object the receiver waits for
// the rest of the message, and the stop must end that wait, not its minute of silence.
TEST_F(EndToEnd, StopInTheMiddleOfAnObjectEndsPromptlyAndKeepsWhatArrived) {
  const std::string rq = FileOf(CaptureStorescuRequest({"-R"}));
  const std::vector<std::string> stall = {"next", "expect-ok", "send-file:" + rq, "read-pdu",
                                          "send-file:" + FileOf(PartOfAStore()), "sleep:60000"};
  ServerProcess server;
  ASSERT_TRUE(server.Start(Concat({RelaySteps(kBefore), stall})));
  g_LaunchUrl = L"vederar://host=127.0.0.1:" + std::to_wstring(server.Port()) + L"&ssl=no&action=get&session_id=e2e";
  ASSERT_TRUE(ParseLaunchUrl() && StartDownloadThread());
  ASSERT_TRUE(server.WaitForLogLine("pdu 02", 30));
  ASSERT_TRUE(WaitFor(AThreadIsPolling));  // the part of the object has arrived
  ASSERT_TRUE(IsDownloadRunning());
  const auto start = Clock::now();
  StopDownload();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(IsDownloadRunning());
  ExpectTreeHolds(FilesOf({kBefore}));
}

namespace {

// The server step that relays one association of another sender; "{host}" and "{port}" are
// the relay's listener.
std::string RelayCommandStep(const std::vector<std::string>& command) {
  std::string json = "relay:{\"command\": [";
  for (size_t i = 0; i < command.size(); ++i) json += (i ? ", " : "") + JsonString(command[i]);
  return json + "]}";
}

}  // namespace

// Senders other than storescu: DCMTK's echoscu verifies the association (C-ECHO), GDCM's
// gdcmscu stores; both must be answered as they expect, and the objects of every sender of the
// download arrive.
TEST_F(EndToEnd, VerificationAndOtherSendersAreServed) {
  const std::vector<std::string> steps = Concat({
      {"next", "expect-ok", RelayCommandStep({"echoscu", "-v", "-to", "20", "-ta", "20", "-td", "20", "{host}", "{port}"}),
       "sleep:300"},
      {"next", "expect-ok",
       RelayCommandStep({"gdcmscu", "--store", "--call", "TESSAVO", "-i", PydicomTestFile("SC_rgb_small_odd.dcm"), "{host}", "{port}"}),
       "sleep:300"},
      RelaySteps(kBefore),
      {"end:done"},
  });
  ServerProcess server;
  ASSERT_TRUE(server.Start(steps));
  ASSERT_TRUE(Download(server, 60));
  ASSERT_TRUE(server.WaitForExit(30));
  const auto codes = server.LogLinesStartingWith("relay rc=");
  // Debian's gdcmscu 3.0.21 aborts on its own after the release (so it does against DCMTK's
  // storescp too): its object is in the tree all the same.
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], "0");
  EXPECT_EQ(codes[2], "0");
  bool echoAnswered = false;
  for (const std::string& line : server.LogLinesStartingWith("storescu "))
    echoAnswered |= line.find("Received Echo Response (Success)") != std::string::npos;
  EXPECT_TRUE(echoAnswered) << "echoscu's verification was answered";
  std::vector<std::string> files = {PydicomTestFile("SC_rgb_small_odd.dcm")};
  for (const std::string& f : FilesOf({kBefore})) files.push_back(f);
  ExpectTreeHolds(files);
}

namespace {

// The export's temporary folder and the Downloads folder inside a scratch folder, for as long
// as the object lives.
class ExportFoldersIn {
 public:
  explicit ExportFoldersIn(const ScratchFolder& scratch) {
    for (const char* name : {"TMPDIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* old = getenv(name);
      m_Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(name, scratch.MakeFolder(name).c_str(), 1);
    }
    scratch.MakeFolder("HOME/Downloads");
  }
  ~ExportFoldersIn() {
    for (const auto& [name, value] : m_Saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  ExportFoldersIn(const ExportFoldersIn&) = delete;
  ExportFoldersIn& operator=(const ExportFoldersIn&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> m_Saved;
};

// Exports the tree into a zip; its path, empty when the export did not make one.
std::string ExportToZip() {
  const ExportResult result = ExportDownloadedSeries({});
  {
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();  // its records point into the tree, cleared next
  }
  EXPECT_EQ(result.kind, ExportResult::Kind::Created) << NarrowLatin1(result.message);
  return result.kind == ExportResult::Kind::Created ? Utf8FromWide(result.zipPath) : std::string();
}

}  // namespace

// Some servers send a multi-frame object as single-frame objects of one SOP Instance UID: a
// 10-frame object split so, native and JPEG lossless (each frame in several fragments), goes
// through storescu and the download, and comes out of the zip as one object whose frames, in
// order, are the source's.
TEST_F(EndToEnd, SplitMultiFrameObjectsComeOutOfTheZipAsOne) {
  const ScratchFolder scratch;
  const ExportFoldersIn folders(scratch);
  for (const auto& [syntax, option] : {std::pair{"native", ""}, std::pair{"jpeg-lossless", "-xs"}}) {
    SCOPED_TRACE(syntax);
    const std::string folder = scratch.Sub(syntax);
    std::string output;
    Batch parts{{}, MakeSplitFrames(folder, syntax, output)};
    ASSERT_FALSE(parts.files.empty()) << output;
    if (*option) parts.options.push_back(option);
    g_DicomDir.Clear();
    ServerProcess server;
    ASSERT_TRUE(server.Start(Concat({RelaySteps(parts), {"end:done"}})));
    ASSERT_TRUE(Download(server, 60));
    ASSERT_TRUE(server.WaitForExit(30));
    ExpectStorescuSucceeded(server, parts.files.size(), 1);
    const auto filed = FiledObjects();
    ASSERT_EQ(filed.size(), parts.files.size());
    // Each compressed frame arrives in several fragments; all of them must reach the zip.
    if (*option) {
      EXPECT_GT(filed[0].file->FindTag(0x7FE0, 0x0010)->m_Children.size(), 2u);
    }

    const std::string archive = ExportToZip();
    ASSERT_FALSE(archive.empty());
    ASSERT_TRUE(ReadCommandOutput("unzip -Z1 '" + archive + "' </dev/null", output));
    EXPECT_EQ(output, "ZipImport/Series0001/\nZipImport/Series0001/File0001.dcm\n");
    const std::string merged = folder + "/merged.dcm";
    ASSERT_TRUE(ReadCommandOutput(
        "unzip -p '" + archive + "' ZipImport/Series0001/File0001.dcm > '" + merged + "' </dev/null", output));
    EXPECT_TRUE(MergedFramesMatch(merged, folder, parts.files, output)) << output;
    unlink(archive.c_str());
  }
}

namespace {

std::string KeptObjectsCommand(const std::string& arguments) {
  return "/usr/bin/python3 '" + SourceDir() + "/tests/e2e/kept_objects.py' " + arguments + " 2>&1 </dev/null";
}

// The steps of one association that storescu's request opens: the C-STORE requests of the
// data sets on its context 1, each response read, the release.
std::vector<std::string> RawStoreSteps(const std::vector<std::pair<std::string, Bytes>>& stores) {
  Bytes pdus;
  uint16_t messageId = 0;
  for (const auto& [instance, dataSet] : stores)
    Append(pdus, Pdu({Pdv(1, 0x03, StoreRequest(++messageId, instance)), Pdv(1, 0x02, dataSet)}));
  std::vector<std::string> steps = {"next", "expect-ok", "send-file:" + FileOf(CaptureStorescuRequest({"-R"})),
                                    "read-pdu", "send-file:" + FileOf(pdus)};
  for (size_t k = 0; k < stores.size(); ++k) steps.push_back("read-pdu");
  return Concat({steps, {"release", "read-pdu", "sleep:300"}});
}

// The Status (0000,0900) of each C-STORE response the server read, as four hex digits.
std::vector<std::string> ResponseStatuses(const ServerProcess& server) {
  std::vector<std::string> statuses;
  const std::string status = "0000000902000000";  // the tag and length of (0000,0900) in implicit VR
  for (const std::string& pdu : server.LogLinesStartingWith("pdu 04 ")) {
    const size_t at = pdu.find(status);
    // The value is little endian: its second byte first.
    std::string value =
        at == std::string::npos ? "none" : pdu.substr(at + status.size() + 2, 2) + pdu.substr(at + status.size(), 2);
    for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    statuses.push_back(value);
  }
  return statuses;
}

}  // namespace

// Nothing a sender gave is lost or changed: an object sent again in a second association (a
// retry, the same bytes) is kept once, a grey object keeps its supplemental palette, objects
// whose palette or native pixel data do not fit their attributes are filed whole, answered
// with success, and written back as they came (only the frames that lie within their data are
// there), an object without Bits Stored gets it and High Bit but no group length, a Raw Data
// object of five elements is kept, and Float and Double Float Pixel Data gain neither Bits
// Stored nor High Bit. Sequences of defined length that a lax sender closed with the sequence
// delimiter (sent as they are: storescu would write them anew) keep their items. All of them
// come out of the zip as pydicom reads what was sent (tests/e2e/kept_objects.py). A request
// refused among them, a data set cut short, is answered so and written to the standard error
// stream, the only line there.
TEST_F(EndToEnd, EveryObjectComesOutOfTheZipAsSent) {
  const ScratchFolder scratch;
  const ExportFoldersIn folders(scratch);
  const std::string made = scratch.Sub("sent");
  std::string output;
  ASSERT_TRUE(ReadCommandOutput(KeptObjectsCommand("make '" + made + "'"), output)) << output;
  // By the last component of the SOP Instance UID: the name, which frames there are, and
  // whether it goes without storescu.
  const struct {
    const char* name;
    std::vector<bool> frames;
    bool raw;
  } objects[] = {
      {"repeated.dcm", {true}, false},
      {"supplemental.dcm", {true}, false},
      {"palette_misfit.dcm", {false}, false},
      {"short_grey.dcm", {true, false}, false},
      {"short_planar_rgb.dcm", {false}, false},
      {"short_ybr_422.dcm", {true, false}, false},
      {"no_bits_stored.dcm", {true}, false},
      {"five_elements.dcm", {}, false},
      {"float_pixels.dcm", {false}, false},
      {"double_pixels.dcm", {false}, false},
      {"delimiter_after_items.dcm", {true}, true},
      {"delimiter_only.dcm", {true}, true},
  };
  Batch all{{}, {}};
  std::vector<std::pair<std::string, Bytes>> rawStores;
  for (size_t k = 0; k < std::size(objects); ++k) {
    const std::string path = made + "/" + objects[k].name;
    if (!objects[k].raw) all.files.push_back(path);
    else rawStores.emplace_back("2.999.25.1." + std::to_string(k + 1), BareDataSet(path));
  }
  // The last one cut 100 bytes into its Pixel Data (its last element, 128 bytes).
  Bytes cut = rawStores.back().second;
  ASSERT_GT(cut.size(), 128u);
  const size_t pixelValue = cut.size() - 128;
  cut.resize(cut.size() - 28);
  rawStores.emplace_back("2.999.25.1.99", cut);
  const Batch retry{{}, {made + "/repeated.dcm"}};
  ServerProcess server;
  ASSERT_TRUE(server.Start(Concat({RelaySteps(all), RelaySteps(retry), RawStoreSteps(rawStores), {"end:done"}})));
  StderrCapture errors;
  ASSERT_TRUE(Download(server, 60));
  ASSERT_TRUE(server.WaitForExit(30));
  ExpectStorescuSucceeded(server, all.files.size() + retry.files.size(), 2);
  EXPECT_EQ(ResponseStatuses(server), (std::vector<std::string>{"0000", "0000", "C000"}));
  EXPECT_EQ(errors.Text(), "tessavo: C-STORE of SOP Instance UID 2.999.25.1.99 refused with status C000: its data "
                           "set cannot be read: it ends inside an element (byte " + std::to_string(pixelValue) + ")\n");

  const auto filed = FiledObjects();
  ASSERT_EQ(filed.size(), std::size(objects));
  for (const FiledObject& object : filed) {
    const std::string uid = Utf8FromWide(object.file->GetSOPInstanceUID());
    const size_t number = static_cast<size_t>(atoi(uid.substr(uid.rfind('.') + 1).c_str()));
    ASSERT_TRUE(number >= 1 && number <= std::size(objects)) << uid;
    const auto& expected = objects[number - 1];
    SCOPED_TRACE(expected.name);
    CDicomFile& file = *object.file;
    ASSERT_EQ(file.m_FrameCount, expected.frames.size());
    for (uint32_t k = 0; k < expected.frames.size(); ++k)
      EXPECT_EQ(GetFrame(file, k) != nullptr, expected.frames[k]) << k;
  }

  const std::string archive = ExportToZip();
  ASSERT_FALSE(archive.empty());
  std::string sent, verdict;
  for (const auto& object : objects) {
    sent += " '" + made + "/" + object.name + "'";
    verdict += std::string(object.name) + " as sent\n";
  }
  ASSERT_TRUE(ReadCommandOutput(KeptObjectsCommand("check '" + archive + "'" + sent), output)) << output;
  EXPECT_EQ(output, verdict);
  unlink(archive.c_str());
}
