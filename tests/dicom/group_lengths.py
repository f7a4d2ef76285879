#!/usr/bin/python3
"""Group lengths (gggg,0000) of Part 10 files, counted on the bytes of the file with pydicom's
element reader, and objects whose group lengths are wrong.

group_lengths.py make FOLDER
    Writes an object for each uncompressed transfer syntax and each form of sequence and item
    length, named SYNTAX_FORM.dcm (SYNTAX: implicit_little, explicit_little, explicit_big;
    FORM: undefined, defined). Each holds the group lengths 12 (0008), 65535 (0009 and 0010),
    999 (0028) and 0 (7FE0), none for group 0020, and a Procedure Code Sequence (0008,1032)
    of two items, each holding an Anatomic Region Sequence (0008,2218) of one item; the
    group length of group 0008 is 0 in the first Procedure Code item, none in the second,
    and 999 in the Anatomic Region items. The sequence is not the last element of its group.
group_lengths.py list FILE...
    Prints a line for each group length element of the data set of each file, at every depth:
    the file's name, the element's path (tags and item numbers joined by "/"), its value,
    the bytes its group takes after it (up to and including the last element of the group)
    and its VR ("-" in implicit VR), separated by tabs.
group_lengths.py storescp FOLDER FORM FILE...
    Sends each file with DCMTK's storescu, in its own transfer syntax, to a storescp of its
    own that writes into FOLDER/NAME/ with recalculated group lengths and sequences of FORM
    length (undefined or defined), then lists that file's group lengths as "list" does, named
    by the file sent.
"""
import os
import socket
import struct
import subprocess
import sys
import time

import pydicom
from pydicom.datadict import dictionary_VR
from pydicom.filereader import data_element_generator
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

SYNTAXES = {
    "implicit_little": ImplicitVRLittleEndian,
    "explicit_little": ExplicitVRLittleEndian,
    "explicit_big": ExplicitVRBigEndian,
}
UNDEFINED = 0xFFFFFFFF
ITEM, ITEM_END, SEQUENCE_END = 0xFFFEE000, 0xFFFEE00D, 0xFFFEE0DD
LONG_LENGTH_VRS = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}


class Encoder:
    """Elements in one transfer syntax, with sequences and items of one form of length."""

    def __init__(self, syntax, undefined):
        self.explicit = syntax != ImplicitVRLittleEndian
        self.order = ">" if syntax == ExplicitVRBigEndian else "<"
        self.undefined = undefined

    def element(self, tag, vr, value):
        header = struct.pack(self.order + "HH", tag >> 16, tag & 0xFFFF)
        if not self.explicit:
            return header + struct.pack(self.order + "I", len(value)) + value
        if vr in LONG_LENGTH_VRS:
            return header + vr.encode() + b"\0\0" + struct.pack(self.order + "I", len(value)) + value
        return header + vr.encode() + struct.pack(self.order + "H", len(value)) + value

    def text(self, tag, vr, text):
        value = text.encode()
        return self.element(tag, vr, value + (b"\0" if vr == "UI" else b" ") * (len(value) % 2))

    def number(self, tag, vr, value):
        return self.element(tag, vr, struct.pack(self.order + {"UL": "I", "US": "H"}[vr], value))

    def delimiter(self, tag):
        return struct.pack(self.order + "HHI", tag >> 16, tag & 0xFFFF, 0)

    def sequence(self, tag, items):
        body = b""
        for item in items:
            length = UNDEFINED if self.undefined else len(item)
            body += struct.pack(self.order + "HHI", 0xFFFE, 0xE000, length) + item
            if self.undefined:
                body += self.delimiter(ITEM_END)
        if self.undefined:
            body += self.delimiter(SEQUENCE_END)
        header = struct.pack(self.order + "HH", tag >> 16, tag & 0xFFFF)
        if self.explicit:
            header += b"SQ\0\0"
        return header + struct.pack(self.order + "I", UNDEFINED if self.undefined else len(body)) + body


def meta_group(syntax, instance):
    meta = Encoder(ExplicitVRLittleEndian, False)
    elements = (meta.element(0x00020001, "OB", b"\0\1") +
                meta.text(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                meta.text(0x00020003, "UI", instance) +
                meta.text(0x00020010, "UI", syntax))
    return meta.number(0x00020000, "UL", len(elements)) + elements


def wrong_lengths_object(syntax, undefined, instance):
    e = Encoder(syntax, undefined)
    region = e.sequence(0x00082218, [e.number(0x00080000, "UL", 999) + e.text(0x00080100, "SH", "T-D1100") +
                                     e.text(0x00080102, "SH", "SRT")])
    procedure = e.sequence(0x00081032, [
        e.number(0x00080000, "UL", 0) + e.text(0x00080100, "SH", "121") + e.text(0x00080102, "SH", "DCM") +
        e.text(0x00080104, "LO", "Procedure") + region,
        e.text(0x00080100, "SH", "77") + region,
    ])
    pixels = struct.pack(e.order + "4H", 0, 100, 200, 300)
    return (bytes(128) + b"DICM" + meta_group(syntax, instance) +
            e.number(0x00080000, "UL", 12) +
            e.text(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7") +
            e.text(0x00080018, "UI", instance) +
            e.text(0x00080060, "CS", "OT") +
            procedure +
            e.text(0x0008103E, "LO", "Group lengths") +
            e.number(0x00090000, "UL", 0xFFFF) +
            e.text(0x00090010, "LO", "GROUP TEST") +
            e.number(0x00100000, "UL", 0xFFFF) +
            e.text(0x00100010, "PN", "Group^Lengths") +
            e.text(0x00100020, "LO", "GL-1") +
            e.text(0x0020000D, "UI", "2.999.40.1") +
            e.text(0x0020000E, "UI", "2.999.40.1.1") +
            e.number(0x00280000, "UL", 999) +
            e.number(0x00280002, "US", 1) +
            e.text(0x00280004, "CS", "MONOCHROME2") +
            e.number(0x00280010, "US", 2) +
            e.number(0x00280011, "US", 2) +
            e.number(0x00280100, "US", 16) +
            e.number(0x00280101, "US", 16) +
            e.number(0x00280102, "US", 15) +
            e.number(0x00280103, "US", 0) +
            e.number(0x7FE00000, "UL", 0) +
            e.element(0x7FE00010, "OW", pixels))


def make(folder):
    os.makedirs(folder, exist_ok=True)
    number = 0
    for name, syntax in SYNTAXES.items():
        for form in ("undefined", "defined"):
            number += 1
            with open(os.path.join(folder, "%s_%s.dcm" % (name, form)), "wb") as f:
                f.write(wrong_lengths_object(syntax, form == "undefined", "2.999.40.1.1.%d" % number))


class Walked:
    """An element as the file holds it: its tag, VR, where it starts and ends, its value."""

    def __init__(self, element, start, stop):
        self.tag = int(element.tag)
        self.vr = element.VR
        self.start, self.stop = start, stop
        # A sequence of undefined length comes parsed, with the position of its value kept as
        # file_tell.
        parsed = isinstance(element, pydicom.dataelem.DataElement)
        self.value_tell = element.file_tell if parsed else element.value_tell
        self.length = UNDEFINED if parsed else element.length


def walk_elements(fp, implicit, little, end):
    """The elements from fp's position up to `end`, or, when `end` is None, up to an item
    delimiter, which is read too."""
    reader = data_element_generator(fp, implicit, little)
    walked = []
    while end is None or fp.tell() < end:
        start = fp.tell()
        element = next(reader, None)
        if element is None or int(element.tag) == ITEM_END:
            break
        walked.append(Walked(element, start, fp.tell()))
    return walked


def is_sequence(element):
    if element.vr is not None:
        return element.vr == "SQ"
    try:
        return dictionary_VR(element.tag) == "SQ"
    except KeyError:
        return False


def walk_items(fp, implicit, little, sequence):
    """The elements of each item of the sequence."""
    order = "<" if little else ">"
    fp.seek(sequence.value_tell)
    end = None if sequence.length == UNDEFINED else sequence.value_tell + sequence.length
    items = []
    while end is None or fp.tell() < end:
        group, number, length = struct.unpack(order + "HHI", fp.read(8))
        if (group << 16 | number) == SEQUENCE_END:
            break
        items.append(walk_elements(fp, implicit, little, None if length == UNDEFINED else fp.tell() + length))
    return items


def group_lengths(fp, implicit, little, elements, path, top_level):
    """(path, value, bytes of the group, VR) of each group length element of the list and of
    the items of its sequences."""
    order = "<" if little else ">"
    found = []
    for i, element in enumerate(elements):
        group = element.tag >> 16
        here = path + "%08X" % element.tag
        if element.tag & 0xFFFF == 0 and not (top_level and group == 2):
            last = i
            while last + 1 < len(elements) and elements[last + 1].tag >> 16 == group:
                last += 1
            fp.seek(element.value_tell)
            value = struct.unpack(order + "I", fp.read(4))[0] if element.length == 4 else None
            found.append((here, value, elements[last].stop - element.stop, element.vr or "-"))
        elif is_sequence(element):
            for k, item in enumerate(walk_items(fp, implicit, little, element)):
                found += group_lengths(fp, implicit, little, item, "%s/%d/" % (here, k), False)
    return found


def list_group_lengths(path, name=None):
    syntax = pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID
    implicit = syntax == ImplicitVRLittleEndian
    little = syntax != ExplicitVRBigEndian
    with open(path, "rb") as fp:
        fp.seek(128 + 4 + 8)
        meta_length = struct.unpack("<I", fp.read(4))[0]
        fp.seek(0, os.SEEK_END)
        size = fp.tell()
        fp.seek(128 + 4 + 12 + meta_length)
        elements = walk_elements(fp, implicit, little, size)
        for where, value, length, vr in group_lengths(fp, implicit, little, elements, "", True):
            print("%s\t%s\t%s\t%d\t%s" % (name or os.path.basename(path), where, value, length, vr))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def through_storescp(folder, form, path):
    """The file storescp writes of the file sent to it by storescu."""
    syntax = pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID
    send, accept = {ImplicitVRLittleEndian: ("-xi", "+xi"), ExplicitVRLittleEndian: ("-xe", "+xe"),
                    ExplicitVRBigEndian: ("-xb", "+xb")}[syntax]
    out = os.path.join(folder, os.path.basename(path))
    os.makedirs(out)
    port = free_port()
    length = "-e" if form == "undefined" else "+e"
    receiver = subprocess.Popen(["storescp", "-od", out, accept, length, str(port)], stdin=subprocess.DEVNULL)
    try:
        if not wait_for_port(port, 20):
            sys.exit("storescp did not listen")
        subprocess.run(["storescu", send, "-to", "20", "-ta", "20", "-td", "20", "127.0.0.1", str(port), path],
                       stdin=subprocess.DEVNULL, check=True)
    finally:
        receiver.terminate()
        receiver.wait()
    written = os.listdir(out)
    if len(written) != 1:
        sys.exit("storescp wrote %s for %s" % (written, path))
    return os.path.join(out, written[0])


def main(args):
    if len(args) == 2 and args[0] == "make":
        make(args[1])
    elif len(args) >= 2 and args[0] == "list":
        for path in args[1:]:
            list_group_lengths(path)
    elif len(args) >= 4 and args[0] == "storescp" and args[2] in ("undefined", "defined"):
        for path in args[3:]:
            list_group_lengths(through_storescp(args[1], args[2], path), os.path.basename(path))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
