"""Prints pydicom's view of the elements of one DICOM file, depth first, in the order the
header export writes them: an element, then its items and their elements.

One line per element or item, tab-separated:
depth, path, tag as 8 hex digits, VR ("" for an item), "0" when the value is empty else "1".
A path is the tags and item numbers from the top ("300A00B0/0/300A0111/1/300A011A").
"""
import sys
import warnings

import pydicom


def value_is_empty(raw, element):
    """Whether the stored value is empty: a length field of 0 as read, else no value."""
    if isinstance(raw, pydicom.dataelem.RawDataElement):
        return raw.length == 0
    return element.is_empty


def walk(dataset, depth, prefix, out):
    for tag in list(dataset.keys()):
        raw = dataset.get_item(tag)
        element = dataset[tag]
        path = prefix + "%08X" % tag
        out.append("%d\t%s\t%08X\t%s\t%d" % (depth, path, tag, element.VR, 0 if value_is_empty(raw, element) else 1))
        if element.VR == "SQ":
            for number, item in enumerate(element.value):
                out.append("%d\t%s/%d\tFFFEE000\t\t1" % (depth + 1, path, number))
                walk(item, depth + 2, "%s/%d/" % (path, number), out)


def main():
    warnings.simplefilter("ignore")
    dataset = pydicom.dcmread(sys.argv[1], force=True)
    out = []
    walk(dataset.file_meta, 0, "", out)
    walk(dataset, 0, "", out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
