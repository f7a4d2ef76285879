#!/usr/bin/python3
"""Writes one data set of about 20,000 elements for the inspector benchmark: a patient, study
and series header, runs of private elements of many VRs, and sequences of items nested two
levels deep. Usage: make_large_dataset.py FILE [ELEMENTS]
"""
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"

# A private element value for each VR, chosen by the element number.
VALUES = [
    ("LO", lambda n: "Private text value %d" % n),
    ("SH", lambda n: "SH%05d" % n),
    ("DS", lambda n: "%d.%02d" % (n, n % 100)),
    ("IS", lambda n: str(n)),
    ("US", lambda n: n % 65536),
    ("UL", lambda n: n * 7),
    ("FD", lambda n: n / 3.0),
    ("CS", lambda n: "CODE_%d" % (n % 50)),
    ("DA", lambda n: "2024%02d%02d" % (n % 12 + 1, n % 28 + 1)),
    ("TM", lambda n: "%02d%02d%02d" % (n % 24, n % 60, n % 60)),
    ("PN", lambda n: "Doe^Jane^%d" % n),
]


def add_private(dataset, group, element, n):
    vr, value = VALUES[n % len(VALUES)]
    dataset.add_new((group << 16) | element, vr, value(n))


def main():
    path = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.PatientName = "BENCH^LARGE"
    ds.PatientID = "20000"
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.SeriesDescription = "Twenty thousand elements"

    # A fifth of the elements lie in sequences: 20 sequences of 10 items, each item with its
    # own elements and a nested sequence of 2 items.
    nested_budget = total // 5
    per_item = max(1, nested_budget // 200 - 4)
    n = 0
    for s in range(20):
        items = []
        for i in range(10):
            item = Dataset()
            for e in range(per_item):
                add_private(item, 0x0019, 0x1000 + e, n)
                n += 1
            inner = []
            for j in range(2):
                leaf = Dataset()
                leaf.add_new(0x00191000, "LO", "leaf %d.%d.%d" % (s, i, j))
                inner.append(leaf)
            item.add_new(0x001910FF, "SQ", Sequence(inner))
            items.append(item)
        ds.add_new(0x00171000 + s, "SQ", Sequence(items))

    # Every element below the top level: the items' own, the nested sequences and their leaves.
    nested = n + 20 * 10 * 3
    group, element = 0x0021, 0x1000
    while len(ds) + nested < total:
        add_private(ds, group, element, n)
        n += 1
        element += 1
        if element > 0x10FF:
            group, element = group + 2, 0x1000
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    main()
