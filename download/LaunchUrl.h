#pragma once
// The launch URL of the vederar:// scheme: server address, TLS choice and the one request line.
#include <cstdint>
#include <string>

// First the launch URL as given on the command line; after a successful ParseLaunchUrl the
// request line to send.
extern std::wstring g_LaunchUrl;
// The server's host name or dotted IPv4 address.
extern std::wstring g_ServerHost;
// The server's TCP port, 80 when the URL names none.
extern int32_t g_ServerPort;
extern bool g_UseTls;

// Turns g_LaunchUrl into the request line "GET /vederar?" + query + "&pid=" + proof +
// " HTTP/1.1" and fills g_ServerHost, g_ServerPort and g_UseTls. On failure nothing changes.
// Rejected as well: a host or query with a character below 0x21, 0x7F or above 0xFF (the URL
// comes from any web page, and these would split or extend the request on the wire), and a
// port outside 1..65535.
bool ParseLaunchUrl();

// The constants of the proof value, agreed with the server. Each is a 32-bit signed integer.
struct ProofConstants {
  int32_t multiplier1;
  int32_t multiplier2;
  int32_t addend1;
  int32_t addend2;
  int32_t squareFactor;
  int32_t linearFactor;
};

// The built-in values.
ProofConstants DefaultProofConstants();
// The values of section "Settings" ("Proof Multiplier 1", "Proof Multiplier 2",
// "Proof Addend 1", "Proof Addend 2", "Proof Square Factor", "Proof Linear Factor"), each
// falling back to its built-in value.
ProofConstants LoadProofConstants();

// The proof value of a session identifier over its UTF-16 code units u[0..n-1], all sums
// modulo 2^64, sx32(x) the low 32 bits of x as a signed number:
//   A += sx32(u[j] * u[n-1-j] * multiplier1) * (j + 1) + addend1
//   B += squareFactor * j * j + linearFactor * j - sx32(u[j] * u[j] * multiplier2) * (j + 1) + addend2
//   proof = B - u[1] - u[0] - A   (a missing u[0] or u[1] counts as 0)
uint64_t ComputeProofValue(const std::wstring& sessionId, const ProofConstants& constants);
