#!/usr/bin/python3
"""Where the received-object tree must file each object, worked out with pydicom.

expected_tree.py [--separate-us] FILE...
    The files in the order they are sent. Prints one line per object, in the order of the
    tree (patients and studies in order of creation, series by Series Number, files in order
    of arrival): "patient study series position index", index being the file's place in the
    arguments. Objects are grouped by exact Patient's Name and Patient ID; by Study Date,
    Study ID, Study Instance UID and Study Description; by Series Instance UID, where with
    --separate-us an ultrasound object joins a series only when it repeats an SOP Instance UID
    already in it.
"""
import sys
import warnings

import pydicom


def text(ds, keyword):
    value = ds.get(keyword, "")
    return "" if value is None else str(value).strip()


def leading_int(value):
    """atoi: blanks, a sign, digits; 0 when no digits start the text."""
    s = value.lstrip(" \t\n\r\f\v")
    sign, digits = 1, ""
    if s[:1] in "+-" and s:
        sign, s = (-1 if s[0] == "-" else 1), s[1:]
    for c in s:
        if not c.isdigit():
            break
        digits += c
    return sign * int(digits) if digits else 0


def main(args):
    separate_us = "--separate-us" in args
    files = [a for a in args if a != "--separate-us"]
    patients = []
    for index, path in enumerate(files):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ds = pydicom.dcmread(path, stop_before_pixels=True)
        patient_key = (text(ds, "PatientName"), text(ds, "PatientID"))
        study_key = tuple(text(ds, k) for k in ("StudyDate", "StudyID", "StudyInstanceUID", "StudyDescription"))
        series_uid, instance = text(ds, "SeriesInstanceUID"), text(ds, "SOPInstanceUID")
        is_us = text(ds, "Modality") == "US"
        patient = next((p for p in patients if p["key"] == patient_key), None)
        if patient is None:
            patient = {"key": patient_key, "studies": []}
            patients.append(patient)
        study = next((s for s in patient["studies"] if s["key"] == study_key), None)
        if study is None:
            study = {"key": study_key, "series": []}
            patient["studies"].append(study)
        target = None
        for series in study["series"]:
            if series["uid"] != series_uid:
                continue
            if separate_us and is_us and instance not in series["instances"]:
                continue
            target = series
            break
        if target is None:
            target = {"uid": series_uid, "number": leading_int(text(ds, "SeriesNumber")), "files": [], "instances": set()}
            study["series"].append(target)
            study["series"].sort(key=lambda s: s["number"])  # stable
        target["files"].append(index)
        target["instances"].add(instance)
    for p, patient in enumerate(patients):
        for s, study in enumerate(patient["studies"]):
            for r, series in enumerate(study["series"]):
                for n, index in enumerate(series["files"]):
                    print(p, s, r, n, index)


if __name__ == "__main__":
    main(sys.argv[1:])
