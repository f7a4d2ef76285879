#include "download/LaunchUrl.h"

#include <string>

#include "platform/Settings.h"
#include "platform/Text.h"

std::wstring g_LaunchUrl;
std::wstring g_ServerHost;
int32_t g_ServerPort = 80;
bool g_UseTls = false;

namespace {

constexpr size_t npos = std::wstring::npos;

// The text with every occurrence of `what` removed, in one pass from the left.
std::wstring RemoveAll(const std::wstring& text, const std::wstring& what) {
  std::wstring out;
  size_t from = 0;
  for (size_t at = text.find(what); at != npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    from = at + what.size();
  }
  out.append(text, from, npos);
  return out;
}

// The text after the first "=", or the whole text when it has none.
std::wstring ValueOfUnit(const std::wstring& unit) {
  const size_t equals = unit.find(L'=');
  return equals == npos ? unit : unit.substr(equals + 1);
}

// What may go on the wire as one Latin-1 byte inside the request line: no space, no control
// character, nothing that ISO_IR 100 cannot carry.
bool IsWireSafe(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x21 || c == 0x7F || c > 0xFF) return false;
  return true;
}

std::u16string Utf16Units(const std::wstring& text) {
  std::u16string units(2 * text.size(), u'\0');
  units.resize(static_cast<size_t>(WriteUtf16(text, units.data()) - units.data()));
  return units;
}

// A product formed in 32-bit signed arithmetic (wrapping), widened to 64 bits.
uint64_t SignedProduct32(uint32_t a, uint32_t b, int32_t factor) {
  const auto wrapped = static_cast<int32_t>(a * b * static_cast<uint32_t>(factor));
  return static_cast<uint64_t>(static_cast<int64_t>(wrapped));
}

uint64_t Widen(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

int32_t SettingOr(const wchar_t* name, int32_t fallback) {
  return GetProfileInt(L"Settings", name, fallback);
}

}  // namespace

ProofConstants DefaultProofConstants() {
  return ProofConstants{
      -1640531535,  // multiplier1 (0x9E3779B1)
      668265263,    // multiplier2 (0x27D4EB2F)
      1540483477,   // addend1 (0x5BD1E995)
      374761393,    // addend2 (0x165667B1)
      -2048144777,  // squareFactor (0x85EBCA77)
      -1028477379,  // linearFactor (0xC2B2AE3D)
  };
}

ProofConstants LoadProofConstants() {
  const ProofConstants d = DefaultProofConstants();
  return ProofConstants{
      SettingOr(L"Proof Multiplier 1", d.multiplier1), SettingOr(L"Proof Multiplier 2", d.multiplier2),
      SettingOr(L"Proof Addend 1", d.addend1),         SettingOr(L"Proof Addend 2", d.addend2),
      SettingOr(L"Proof Square Factor", d.squareFactor), SettingOr(L"Proof Linear Factor", d.linearFactor),
  };
}

uint64_t ComputeProofValue(const std::wstring& sessionId, const ProofConstants& k) {
  const std::u16string u = Utf16Units(sessionId);
  const size_t n = u.size();
  uint64_t a = 0, b = 0;
  for (size_t j = 0; j < n; ++j) {
    const uint32_t c = u[j], m = u[n - 1 - j];
    const uint64_t p = j + 1, jj = j;
    a += SignedProduct32(c, m, k.multiplier1) * p + Widen(k.addend1);
    b += Widen(k.squareFactor) * jj * jj + Widen(k.linearFactor) * jj -
         SignedProduct32(c, c, k.multiplier2) * p + Widen(k.addend2);
  }
  const uint64_t first = n > 0 ? u[0] : 0, second = n > 1 ? u[1] : 0;
  return b - second - first - a;
}

bool ParseLaunchUrl() {
  const std::wstring& given = g_LaunchUrl;
  for (const wchar_t* marker : {L"vederar://", L"&ssl", L"&action", L"&session_id="})
    if (given.find(marker) == npos) return false;
  std::wstring rest = RemoveAll(given, L"vederar://");

  const size_t ssl = rest.find(L"&ssl");
  if (ssl == npos || ssl == 0) return false;
  const std::wstring hostUnit = rest.substr(0, ssl);
  int32_t port = 80;
  std::wstring hostText = hostUnit;
  if (const size_t colon = hostUnit.find(L':'); colon != npos) {
    port = ParseIntPrefix(std::wstring_view(hostUnit).substr(colon + 1));
    hostText = hostUnit.substr(0, colon);
  }
  if (port < 1 || port > 65535) return false;
  const std::wstring host = ValueOfUnit(hostText);
  if (!IsWireSafe(host)) return false;
  rest.erase(0, ssl + 1);  // the host unit and its "&": the ssl unit comes first now

  const size_t action = rest.find(L"&action");
  if (action == npos) return false;
  const std::wstring sslValue = ValueOfUnit(rest.substr(0, action));
  if (sslValue.empty()) return false;
  const bool useTls = EqualsNoCaseAscii(sslValue, L"yes");
  rest.erase(0, action + 1);  // the ssl unit and its "&": the action key comes first now

  const std::wstring sessionKey = L"session_id=";
  const size_t session = rest.find(sessionKey);
  if (session == npos) return false;
  const std::wstring sessionId = rest.substr(session + sessionKey.size());
  const std::wstring pid = FormatCW("&pid=%llu", static_cast<unsigned long long>(
                                                     ComputeProofValue(sessionId, LoadProofConstants())));
  const size_t sessionUnit = rest.find(L"&session_id");
  if (sessionUnit == npos) return false;
  rest.erase(sessionUnit);
  if (!IsWireSafe(rest)) return false;

  g_ServerHost = host;
  g_ServerPort = port;
  g_UseTls = useTls;
  g_LaunchUrl = L"GET /vederar?" + rest + pid + L" HTTP/1.1";
  return true;
}
