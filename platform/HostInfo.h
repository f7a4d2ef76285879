#pragma once
// Host data that makes UIDs of this machine differ from those of others.
#include <cstdint>

// The first IPv4 address of the host name, in network byte order as 4 bytes; false when the
// host has none.
bool GetFirstHostIPv4(uint8_t address[4]);
// The id of the root file system (statvfs f_fsid, low 32 bits); 0 when it cannot be read.
uint32_t GetRootFileSystemId();
// The processor's family, and model << 8 | stepping, from /proc/cpuinfo; 0 when unknown.
uint16_t GetProcessorFamily();
uint16_t GetProcessorRevision();
// The processor architecture number as Windows names it (8664 for x86-64, 0 when unknown).
uint32_t GetProcessorType();
int32_t GetProcessId();
