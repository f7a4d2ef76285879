#!/usr/bin/python3
"""Prints the machine value of new UIDs for this host, computed from Python's view of it: the
CRC-32 (initial value 0, no final inversion) of the host's first IPv4 address (4 bytes in
network order, or 01 00 00 00 without one), the root file system's id (statvfs f_fsid, low 32
bits), the processor family and model << 8 | stepping from /proc/cpuinfo (2 bytes each) and
the processor type (8664 for x86-64, else 0; 4 bytes), all little endian."""
import os
import platform
import re
import socket
import struct
import zlib


def first_ipv4():
    try:
        found = socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET, socket.SOCK_STREAM)
    except OSError:
        found = []
    return socket.inet_aton(found[0][4][0]) if found else struct.pack("<I", 1)


def cpuinfo(name):
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                match = re.match(r"%s[ \t]*:\s*(\d+)" % re.escape(name), line)
                if match:
                    return int(match.group(1))
    except OSError:
        pass
    return -1


def main():
    try:
        fsid = os.statvfs("/").f_fsid & 0xFFFFFFFF
    except OSError:
        fsid = 0
    family = max(cpuinfo("cpu family"), 0) & 0xFFFF
    model, stepping = cpuinfo("model"), cpuinfo("stepping")
    revision = ((model & 0xFF) << 8 | (stepping & 0xFF)) if model >= 0 and stepping >= 0 else 0
    kind = 8664 if platform.machine() == "x86_64" else 0
    value = first_ipv4() + struct.pack("<IHHI", fsid, family, revision, kind)
    print(zlib.crc32(value, 0xFFFFFFFF) ^ 0xFFFFFFFF)


main()
