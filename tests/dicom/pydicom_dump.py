"""Prints pydicom's view of every file in the given folders, for the reader's interop test.

One record per line, tab-separated; byte fields in hex, tags as 8 hex digits:
  FILE  folder/name  OK|FORCED|REJECTED  transfer-syntax  implicit(0/1)  little(0/1)
        OK: dcmread reads it as it is; FORCED: only with force=True (a bare data set
        without file meta information); REJECTED: not even then.
  E     path  VR  length  value   an element with value bytes as stored in the file
  S     path  VR  items           a sequence; its items' elements follow with the path
                                  "path/item-index/tag"
  P     path  VR  fragments       encapsulated Pixel Data: offset table + fragment count
  F     path  index  value        the offset table (index 0) and each fragment
  DEFLATED                        the data set is deflated; only group 0002 was dumped

A path is the tag of a top-level element, or a sequence path, "/", the item index, "/" and
the tag. In implicit VR, VR is pydicom's dictionary VR ("US or SS" where it names two),
empty for a tag pydicom does not know; length is "U" for the undefined length.
"""
import glob
import io
import os
import sys
import warnings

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


def dump_elements(raw_elements, converted_of, implicit, little, prefix, out):
    """raw_elements: (tag, raw element) pairs in stream order; converted_of(tag) gives
    pydicom's converted element, from which sequences take their items."""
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
        out.append("\t".join(["E", path, vr, "U" if length == UNDEFINED else str(length), value.hex()]))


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
        out.append("DEFLATED")
        return
    stream.seek(start)
    raw = [(e.tag, e) for e in data_element_generator(stream, implicit, little, defer_size=None)]
    dump_elements(raw, lambda t: dataset[t], implicit, little, "", out)


def main():
    warnings.simplefilter("ignore")
    out = []
    for folder in sys.argv[2:]:
        for path in sorted(glob.glob(os.path.join(sys.argv[1], folder, "*"))):
            if os.path.isfile(path):
                dump_file(path, folder + "/" + os.path.basename(path), out)
    sys.stdout.write("\n".join(out) + "\n")


main()
