"""Prints the text values of pydicom's character-set files that need a character set to be
read (non-empty person names, and values with bytes above 0x7F or ESC), with pydicom's own reading.

One line per value, tab-separated, byte fields in hex:
file, tag, VR, (0008,0005) bytes in force, value bytes, pydicom's text as UTF-8.
Multiple values are joined with a backslash; a person name is pydicom's str() of it.
"""
import glob
import os
import sys
import warnings

import pydicom

TEXT_VRS = {"PN", "LO", "SH", "ST", "LT", "UT", "UC"}


def charset_bytes(dataset):
    """The (0008,0005) value bytes; pydicom may have read this element already."""
    if 0x00080005 not in dataset:
        return None
    value = dataset.get_item(0x00080005).value
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        value = [value]
    return "\\".join(value).encode("ascii")


def values_of(raw, decoded, charset, name, out):
    for tag in list(raw.keys()):
        element = decoded[tag]
        if element.VR == "SQ":
            for raw_item, item in zip(raw[tag].value, element.value):
                item_charset = charset_bytes(raw_item)
                values_of(raw_item, item, charset if item_charset is None else item_charset, name, out)
            continue
        raw_element = raw.get_item(tag)
        value = getattr(raw_element, "value", None)
        if element.VR not in TEXT_VRS or not isinstance(value, bytes) or not value.strip(b" \0"):
            continue
        if element.VR != "PN" and b"\x1b" not in value and max(value, default=0) < 0x80:
            continue
        text = element.value
        if isinstance(text, (list, pydicom.multival.MultiValue)):
            text = "\\".join(str(v) for v in text)
        out.append("\t".join([name, "%08X" % tag, element.VR, charset.hex(), value.hex(),
                              str(text).encode("utf-8").hex()]))


def main():
    warnings.simplefilter("ignore")
    out = []
    for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.dcm"))):
        raw = pydicom.dcmread(path)  # elements stay raw until touched
        decoded = pydicom.dcmread(path)
        values_of(raw, decoded, charset_bytes(raw) or b"", os.path.basename(path), out)
    print("\n".join(out))


main()
