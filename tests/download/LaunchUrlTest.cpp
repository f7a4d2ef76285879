#include "download/LaunchUrl.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Settings.h"

namespace {

// The proof value by the formula as the README states it, computed another way: exact
// integers (128-bit) reduced modulo 2^32 and 2^64 by arithmetic instead of by wrapping.
uint64_t IndependentProof(const std::u16string& id, const ProofConstants& k) {
  using I = __int128;
  const I two32 = I(1) << 32, two64 = I(1) << 64;
  const auto signed32 = [&](I x) {
    I r = ((x % two32) + two32) % two32;
    return r >= (two32 >> 1) ? r - two32 : r;
  };
  const I n = static_cast<I>(id.size());
  I a = 0, b = 0;
  for (I j = 0; j < n; ++j) {
    const I c = id[static_cast<size_t>(j)], m = id[static_cast<size_t>(n - 1 - j)];
    a = (a + signed32(c * m * k.multiplier1) * (j + 1) + k.addend1) % two64;
    b = (b + I(k.squareFactor) * j * j + I(k.linearFactor) * j - signed32(c * c * k.multiplier2) * (j + 1) +
         k.addend2) % two64;
  }
  const I first = n > 0 ? id[0] : 0, second = n > 1 ? id[1] : 0;
  const I value = (((b - second - first - a) % two64) + two64) % two64;
  return static_cast<uint64_t>(value);
}

struct UrlCase {
  const wchar_t* url;
  bool accepted;
  const wchar_t* host;
  int32_t port;
  bool tls;
  const wchar_t* query;  // the request line is "GET /vederar?" + query + "&pid=" + pid + " HTTP/1.1"
  const wchar_t* pid;    // the proof value of the session identifier
};

// The proof values of the session identifiers below, computed with Python's integers from the
// formula and defaults in the README.
const wchar_t* const kAbcPid = L"18446744058592247211";       // "abc"
const wchar_t* const kAbcExtraPid = L"18446743300765772698";  // "abc&extra=1"
const wchar_t* const kZPid = L"300650018";                    // "z"

const UrlCase kUrlCases[] = {
    {L"vederar://host=example.org&ssl=yes&action=get&study=1.2.3&session_id=abc", true, L"example.org", 80,
     true, L"action=get&study=1.2.3", kAbcPid},
    {L"vederar://host=10.0.0.7:8443&ssl=no&action=get&session_id=abc", true, L"10.0.0.7", 8443, false,
     L"action=get", kAbcPid},
    {L"vederar://server=h:+81x&ssl=no&action=get&session_id=abc", true, L"h", 81, false, L"action=get", kAbcPid},
    // No "=" in the host unit: the whole unit before ":" is the host.
    {L"vederar://example.org:81&ssl=no&action=a&session_id=abc", true, L"example.org", 81, false, L"action=a",
     kAbcPid},
    // A unit between ssl and action joins the ssl value, which then is not "yes".
    {L"vederar://h=x&ssl=yes&mode=1&action=a&session_id=abc", true, L"x", 80, false, L"action=a", kAbcPid},
    {L"vederar://h=x&ssl=YES&action=a&session_id=abc", true, L"x", 80, true, L"action=a", kAbcPid},
    {L"vederar://h=x&ssl=Yes&action=a&session_id=abc", true, L"x", 80, true, L"action=a", kAbcPid},
    {L"vederar://h=x&ssl=no&action=a&session_id=abc", true, L"x", 80, false, L"action=a", kAbcPid},
    {L"vederar://h=x&ssl&action=a&session_id=abc", true, L"x", 80, false, L"action=a", kAbcPid},
    {L"vederar://h=x&ssl=&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    // Units after the session identifier belong to it and never reach the request line.
    {L"vederar://h=x&ssl=no&action=a&session_id=abc&extra=1", true, L"x", 80, false, L"action=a",
     kAbcExtraPid},
    // Both occurrences of the scheme go.
    {L"vederar://h=vederar://x&ssl=no&action=a&session_id=abc", true, L"x", 80, false, L"action=a", kAbcPid},
    {L"vederar://h=x&ssl=no&action=a&session_id=z", true, L"x", 80, false, L"action=a", kZPid},
    {L"vederar://h=x&ssl=no&action=a&name=Ren\u00e9e&session_id=abc", true, L"x", 80, false,
     L"action=a&name=Ren\u00e9e", kAbcPid},
    // A marker missing, an empty host unit.
    {L"vederar://h=x&ssl=no&action=a&session=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    // Nothing that would split or extend the request on the wire, no wrapped port.
    {L"vederar://h=x&ssl=no&action=a\r\nX-Injected: 1&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x&ssl=no&action=a b&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x&ssl=no&action=a\x7f&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x&ssl=no&action=\u0100&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=ex ample.org&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x\ty&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x:65616&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x:65536&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},  // port 0 on the wire
    {L"vederar://h=x:0&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x:http&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x:-80&ssl=no&action=a&session_id=abc", false, L"", 0, false, L"", L""},
    {L"vederar://h=x:65535&ssl=no&action=a&session_id=abc", true, L"x", 65535, false, L"action=a", kAbcPid},
};

TEST(LaunchUrl, TableOfUrls) {
  for (const UrlCase& c : kUrlCases) {
    g_LaunchUrl = c.url;
    g_ServerHost = L"unchanged";
    g_ServerPort = 1234;
    g_UseTls = true;
    const bool accepted = ParseLaunchUrl();
    ASSERT_EQ(accepted, c.accepted) << c.url;
    if (!accepted) {
      EXPECT_EQ(g_LaunchUrl, c.url);
      EXPECT_EQ(g_ServerHost, L"unchanged");
      EXPECT_EQ(g_ServerPort, 1234);
      continue;
    }
    EXPECT_EQ(g_ServerHost, c.host) << c.url;
    EXPECT_EQ(g_ServerPort, c.port) << c.url;
    EXPECT_EQ(g_UseTls, c.tls) << c.url;
    EXPECT_EQ(g_LaunchUrl, std::wstring(L"GET /vederar?") + c.query + L"&pid=" + c.pid + L" HTTP/1.1") << c.url;
  }
}

TEST(LaunchUrl, RequestLineCarriesNeitherHostNorSslNorSession) {
  g_LaunchUrl = L"vederar://host=pacs.example:9000&ssl=yes&action=fetch&uid=1.2.3&session_id=secret42";
  ASSERT_TRUE(ParseLaunchUrl());
  EXPECT_EQ(g_LaunchUrl.find(L"pacs.example"), std::wstring::npos);
  EXPECT_EQ(g_LaunchUrl.find(L"ssl"), std::wstring::npos);
  EXPECT_EQ(g_LaunchUrl.find(L"secret42"), std::wstring::npos);
  EXPECT_EQ(g_LaunchUrl.rfind(L" HTTP/1.1"), g_LaunchUrl.size() - 9);
}

TEST(ProofValue, MatchesAnIndependentComputation) {
  const ProofConstants k = DefaultProofConstants();
  std::u16string longId;
  std::wstring longWide;
  for (int i = 0; i < 10000; ++i) {
    const char16_t c = static_cast<char16_t>(0x21 + (i * 7919) % 0xD000);
    longId.push_back(c);
    longWide.push_back(static_cast<wchar_t>(c));
  }
  EXPECT_EQ(ComputeProofValue(L"z", k), IndependentProof(u"z", k));
  EXPECT_EQ(ComputeProofValue(L"ab", k), IndependentProof(u"ab", k));
  EXPECT_EQ(ComputeProofValue(longWide, k), IndependentProof(longId, k));
  // Characters above U+FFFF count as two UTF-16 code units.
  EXPECT_EQ(ComputeProofValue(L"\u00e9\U0001F600x", k), IndependentProof(u"\u00e9\U0001F600x", k));
  // One beyond U+10FFFF, which has no UTF-16 form, counts as U+FFFD.
  EXPECT_EQ(ComputeProofValue(std::wstring{L'a', static_cast<wchar_t>(0x110000), L'b'}, k),
            IndependentProof(u"a\uFFFDb", k));
  // Other constants, with products that overflow 32 bits in both directions.
  const ProofConstants other{INT32_MIN, INT32_MAX, -1, 7, 3, INT32_MIN};
  EXPECT_EQ(ComputeProofValue(longWide, other), IndependentProof(longId, other));
}

TEST(ProofValue, BuiltInConstantsGiveTheAgreedValues) {
  // Computed with Python's unbounded integers from the formula and defaults in the README;
  // a server implementing the README must get the same numbers.
  const ProofConstants k = DefaultProofConstants();
  EXPECT_EQ(ComputeProofValue(L"", k), 0u);
  EXPECT_EQ(ComputeProofValue(L"z", k), 300650018u);
  EXPECT_EQ(ComputeProofValue(L"abc", k), 18446744058592247211u);
  EXPECT_EQ(ComputeProofValue(L"3f2a9c1e-77b0-4e55-9d0a-5b1c2e8f4a60", k), 18446712713226956755u);
  EXPECT_EQ(ComputeProofValue(L"\u00e9\U0001F600x", k), 18446744041993431349u);
}

TEST(ProofValue, ConstantsComeFromTheSettings) {
  const ProofConstants defaults = DefaultProofConstants();
  const ProofConstants before = LoadProofConstants();
  EXPECT_EQ(before.multiplier1, defaults.multiplier1);
  EXPECT_EQ(before.linearFactor, defaults.linearFactor);
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Proof Multiplier 1", 3));
  ASSERT_TRUE(WriteProfileInt(L"Settings", L"Proof Linear Factor", -5));
  const ProofConstants after = LoadProofConstants();
  EXPECT_EQ(after.multiplier1, 3);
  EXPECT_EQ(after.linearFactor, -5);
  EXPECT_EQ(after.multiplier2, defaults.multiplier2);
  g_LaunchUrl = L"vederar://h=x&ssl=no&action=a&session_id=abc";
  ASSERT_TRUE(ParseLaunchUrl());
  EXPECT_EQ(g_LaunchUrl, L"GET /vederar?action=a&pid=" + std::to_wstring(IndependentProof(u"abc", after)) +
                             L" HTTP/1.1");
}

}  // namespace
