/*
 * Reads host facts from the system: the first IPv4 address the host name resolves to, the root
 * file system id from statvfs, the processor family, model and stepping parsed from /proc/cpuinfo,
 * an architecture number fixed at compile time, and the process id. Each getter stands alone and
 * answers 0 or false when its source fails; the processor getters reopen /proc/cpuinfo on every
 * call.
 */
#include "platform/HostInfo.h"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/Text.h"

namespace {

// The value of the first "name : value" line of /proc/cpuinfo, or -1.
int CpuInfoValue(const char* name) {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return -1;
  char line[512];
  int value = -1;
  const size_t nameLength = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    // The name must be followed only by blanks and then ':', so "model" skips a "model name : ..."
    // line (after the blank comes 'n') and goes on to the real "model" line.
    if (std::strncmp(line, name, nameLength) != 0) continue;
    const char* rest = line + nameLength;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest != ':') continue;
    value = ParseIntPrefix(std::string_view(rest + 1));
    break;
  }
  std::fclose(f);
  return value;
}

}  // namespace

bool GetFirstHostIPv4(uint8_t address[4]) {
  char host[256] = {};
  // One byte less than the buffer keeps its final zero byte even when a long name is cut short.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    std::memcpy(address, &in->sin_addr.s_addr, 4);
    ok = true;
    break;
  }
  freeaddrinfo(found);
  return ok;
}

uint32_t GetRootFileSystemId() {
  struct statvfs info {};
  if (statvfs("/", &info) != 0) return 0;
  return static_cast<uint32_t>(info.f_fsid);
}

uint16_t GetProcessorFamily() {
  const int family = CpuInfoValue("cpu family");
  return family < 0 ? 0 : static_cast<uint16_t>(family);
}

uint16_t GetProcessorRevision() {
  const int model = CpuInfoValue("model");
  const int stepping = CpuInfoValue("stepping");
  if (model < 0 || stepping < 0) return 0;
  // Each part keeps its low 8 bits; model 158 (0x9E) and stepping 10 (0x0A) give 0x9E0A.
  return static_cast<uint16_t>(((model & 0xFF) << 8) | (stepping & 0xFF));
}

uint32_t GetProcessorType() {
#if defined(__x86_64__)
  return 8664;
#else
  return 0;
#endif
}

int32_t GetProcessId() { return static_cast<int32_t>(getpid()); }
