"""Prints pydicom's view of every file in the given folders, for the reader's interop test.

One record per line, tab-separated; byte fields in hex, tags as 8 hex digits:
  FILE  folder/name  OK|FORCED|REJECTED  transfer-syntax  implicit(0/1)  little(0/1)
        OK: dcmread reads it as it is; FORCED: only with force=True (a bare data set
        without file meta information); REJECTED: not even then.
  E     path  VR  length  value  [little]
                                  an element with value bytes as stored in the file; in a
                                  big-endian data set also the value with pydicom's decoded
                                  numbers written little endian (below)
  S     path  VR  items           a sequence; its items' elements follow with the path
                                  "path/item-index/tag"
  P     path  VR  fragments       encapsulated Pixel Data: offset table + fragment count
  F     path  index  value        the offset table (index 0) and each fragment
  DEFLATED                        the data set is deflated; the elements after it are those
                                  of the inflated data set

A path is the tag of a top-level element, or a sequence path, "/", the item index, "/" and
the tag. In implicit VR, VR is pydicom's dictionary VR ("US or SS" where it names two),
empty for a tag pydicom does not know; length is "U" for the undefined length.

The little-endian form of a big-endian value: the numbers pydicom decodes (US, SS, UL, SL,
FL, FD, SV, UV and AT values; native Pixel Data of 16 bits allocated through its pixel
handler) packed little endian; the values pydicom keeps as bytes (OW, OF, OL, OD, OV)
with each word reversed as PS3.5 7.3 says; every other value as it is.
"""
import glob
import io
import os
import struct
import sys
import warnings
import zlib

import pydicom
from pydicom import encaps
from pydicom.datadict import dictionary_VR
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import data_element_generator

DEFLATED = "1.2.840.10008.1.2.1.99"
UNDEFINED = 0xFFFFFFFF


def tag_text(tag):
    return "%08X" % int(tag)


def vr_of(element, implicit):
    vr = element.VR
    if vr is None or implicit:
        try:
            return dictionary_VR(element.tag)
        except KeyError:
            return ""
    return str(vr)



DECODED = {"US": "H", "SS": "h", "UL": "I", "SL": "i", "FL": "f", "FD": "d", "SV": "q", "UV": "Q"}
WORDS = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}


def values_of(element):
    value = element.value
    if value is None or value == "":
        return []
    return list(value) if isinstance(value, (list, tuple)) or hasattr(value, "__iter__") else [value]


def little_endian_form(tag, vr, raw_value, converted, dataset):
    """The value of a big-endian element with its numbers little endian (see above)."""
    if converted is not None and vr in DECODED and not isinstance(converted.value, bytes):
        numbers = values_of(converted)
        return struct.pack("<%d%s" % (len(numbers), DECODED[vr]), *numbers)
    if converted is not None and vr == "AT":
        return b"".join(struct.pack("<HH", int(t) >> 16, int(t) & 0xFFFF) for t in values_of(converted))
    # Native Pixel Data of 16-bit samples: one OW word each. For 32 bits pydicom reverses
    # 4-byte units where DCMTK and GDCM (dcmconv +te, gdcmconv -w) keep the 16-bit words of
    # OW; such values take the word rule below.
    if int(tag) == 0x7FE00010 and dataset is not None and dataset.get("BitsAllocated", 0) == 16:
        from pydicom.pixel_data_handlers import numpy_handler
        pixels = numpy_handler.get_pixeldata(dataset)
        little = pixels.astype(pixels.dtype.newbyteorder("<")).tobytes()
        return little + raw_value[len(little):]
    if vr in WORDS:
        unit = WORDS[vr]
        whole = len(raw_value) - len(raw_value) % unit
        return b"".join(raw_value[i:i + unit][::-1] for i in range(0, whole, unit)) + raw_value[whole:]
    return raw_value


def dump_encapsulated(path, vr, value, little, out):
    fp = DicomBytesIO(value)
    fp.is_little_endian = little
    has_table, offsets = encaps.get_frame_offsets(fp)
    # pydicom gives [0] for an empty table.
    table = b"" if not has_table else b"".join(o.to_bytes(4, "little" if little else "big") for o in offsets)
    fragments = list(encaps.generate_pixel_data_fragment(fp))
    out.append("\t".join(["P", path, vr, str(1 + len(fragments))]))
    out.append("\t".join(["F", path, "0", table.hex()]))
    for index, fragment in enumerate(fragments, 1):
        out.append("\t".join(["F", path, str(index), fragment.hex()]))


def dump_elements(raw_elements, converted_of, implicit, little, prefix, out, dataset=None):
    """raw_elements: (tag, raw element) pairs in stream order; converted_of(tag) gives
    pydicom's converted element, from which sequences take their items; `dataset` is the
    top-level data set, for its Pixel Data."""
    for tag, raw in raw_elements:
        path = prefix + tag_text(tag)
        length = getattr(raw, "length", None)
        if isinstance(raw, pydicom.dataelem.DataElement) or length == UNDEFINED or \
                vr_of(raw, implicit) == "SQ":
            converted = converted_of(tag)
            if converted is not None and converted.VR == "SQ":
                items = converted.value
                out.append("\t".join(["S", path, "SQ", str(len(items))]))
                for index, item in enumerate(items):
                    dump_elements([(t, item.get_item(t)) for t in item.keys()],
                                  lambda t, item=item: item[t], implicit, little,
                                  "%s/%d/" % (path, index), out)
                continue
        vr = vr_of(raw, implicit)
        value = raw.value if isinstance(raw.value, bytes) else b""
        if int(tag) == 0x7FE00010 and length == UNDEFINED:
            dump_encapsulated(path, vr, value, little, out)
            continue
        fields = ["E", path, vr, "U" if length == UNDEFINED else str(length), value.hex()]
        if not little:
            converted = None
            try:
                converted = converted_of(tag)
            except Exception:
                pass
            fields.append(little_endian_form(tag, vr, value, converted, dataset if prefix == "" else None).hex())
        out.append("\t".join(fields))


def meta_elements(fp):
    """Group 0002 (explicit VR little endian) as raw elements, from the position after 'DICM'."""
    elements = []
    for raw in data_element_generator(fp, False, True, stop_when=lambda tag, vr, length: tag.group != 2,
                                      defer_size=None):
        elements.append((raw.tag, raw))
    return elements


def dump_file(path, label, out):
    try:
        dataset = pydicom.dcmread(path)
        status = "OK"
    except Exception:
        try:
            dataset = pydicom.dcmread(path, force=True)
            # Forced, pydicom takes any bytes for one huge element; a data set has more.
            if len(dataset) < 2 or getattr(dataset, "is_implicit_VR", None) is None:
                raise ValueError("not a data set")
            status = "FORCED"
        except Exception:
            out.append("\t".join(["FILE", label, "REJECTED", "", "", ""]))
            return
    meta = getattr(dataset, "file_meta", None)
    syntax = str(meta.get("TransferSyntaxUID", "")) if meta is not None else ""
    implicit, little = dataset.is_implicit_VR, dataset.is_little_endian
    out.append("\t".join(["FILE", label, status, syntax, str(int(implicit)), str(int(little))]))
    with open(path, "rb") as fp:
        data = fp.read()
    stream = io.BytesIO(data)
    start = 0
    if status == "OK" and data[128:132] == b"DICM":
        stream.seek(132)
        meta_raw = meta_elements(stream)
        dump_elements(meta_raw, lambda t: dataset.file_meta[t], False, True, "", out)
        start = stream.tell()
        if meta_raw:
            last = meta_raw[-1][1]
            start = last.value_tell + (last.length if last.length != UNDEFINED else 0)
    if syntax == DEFLATED:
        # PS3.5 A.5: the data set after group 0002 is one raw deflate stream.
        out.append("DEFLATED")
        stream = io.BytesIO(zlib.decompressobj(-zlib.MAX_WBITS).decompress(data[start:]))
        start = 0
    stream.seek(start)
    raw = [(e.tag, e) for e in data_element_generator(stream, implicit, little, defer_size=None)]
    dump_elements(raw, lambda t: dataset[t], implicit, little, "", out, dataset)


def main():
    warnings.simplefilter("ignore")
    out = []
    for folder in sys.argv[2:]:
        for path in sorted(glob.glob(os.path.join(sys.argv[1], folder, "*"))):
            if os.path.isfile(path):
                dump_file(path, folder + "/" + os.path.basename(path), out)
    sys.stdout.write("\n".join(out) + "\n")


main()
