#!/usr/bin/python3
"""Writes dicom/DicomDictionaryTable.cpp, the built-in data dictionary, from pydicom's copy of
the PS3.6 registry of data elements (pydicom/_dicom_dict.py, package python3-pydicom).

The table keeps the look of the dictionary that Tessavo has always shipped (names, first VRs and
the extra records below) and adds every element registered since.

Run: /usr/bin/python3 tools/gen_dictionary.py [path/to/_dicom_dict.py] [output.cpp]
"""
import ast
import collections
import os
import sys

DEFAULT_SOURCE = '/usr/lib/python3/dist-packages/pydicom/_dicom_dict.py'
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'dicom',
                              'DicomDictionaryTable.cpp')

# Groups that get a "Group Length" (gggg,0000) record besides (0002,0000).
GROUP_LENGTH_GROUPS = [
    0x0004, 0x0008, 0x0010, 0x0014, 0x0018, 0x0020, 0x0028, 0x0032, 0x0038, 0x003A, 0x0040,
    0x0042, 0x0044, 0x0046, 0x0048, 0x0050, 0x0052, 0x0054, 0x0060, 0x0062, 0x0064, 0x0066,
    0x0068, 0x0070, 0x0072, 0x0074, 0x0076, 0x0078, 0x0088, 0x0100, 0x0400, 0x2000, 0x2010,
    0x2020, 0x2030, 0x2040, 0x2050, 0x2100, 0x2110, 0x2120, 0x2130, 0x2200, 0x3002, 0x3004,
    0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x4000, 0x4008, 0x4010, 0x4FFE, 0x5000, 0x5600,
    0x6000, 0x7FE0,
]

# Names as the program has always shown them.
NAMES = {
    0x00181240: 'Upper/Lower Pixel Values UpperLowerPixelValues',
    0x00189427: 'Intensifier Active Shape IntensifierActiveShape',
    0x00189455: 'Calibration Sequence CalibrationSequence',
    0x00189456: 'Object Thickness Sequence ObjectThicknessSequence',
    0x00189457: 'Plane Identification PlaneIdentification',
    0x00189466: 'Table X Position to Isocenter TableXPositionToIsocenter',
    0x00189467: 'Table Y Position to Isocenter TableYPositionToIsocenter',
    0x00189468: 'Table Z Position to Isocenter TableZPositionToIsocenter',
    0x00189470: 'Table Head Tilt Angle TableHeadTiltAngle',
    0x00189471: 'Table Cradle Tilt Angle TableCradleTiltAngle',
    0x00189474: 'C-Arm Positioner TabletopRelationship',
    0x00189765: 'Randoms Corrected RandomsCorrected',
    0x00200015: 'Phase Number PhaseNumber',
    0x00281200: 'Gray Lookup Table Data GrayLookupTableData',
    0x00400552: 'Specimen Description Sequence(Trial) SpecimenDescriptionSequenceTrial',
    0x00400553: 'Specimen Description(Trial) SpecimenDescriptionTrial',
    0x00400554: 'Specimen UID SpecimenUID',
    0x00404021: 'Input InformationSequence',
    0x00409212: 'Real World Value LUT Data RealWorldValueLUTData',
    0x00720704: 'Pseudo-Color Type PseudoColorType',
    0x00760003: 'Implant Assembly TemplateIssuer',
    0x00780020: 'Implant Template GroupIssuer',
    0x200000A8: 'Supported Image Display FormatsSequence',
    0x00143070: 'Air Counts AirCounts',
    0x00189461: 'Field of View Dimension(s)in Float',
    0x00189447: 'Column Angulation(Patient)',
}

# Qualifiers written without a space before them, wherever they occur.
JOINED_QUALIFIERS = ['(Trial)', '(Volume)']

# Retired blank entries shown as "No Name" with VR UN.
NO_NAME = [0x00189445, 0x00280020]

# URLs held as UT.
UT_ELEMENTS = [0x00287FE0, 0x0040E010]

# The VR the lookups return for elements that allow more than one.
FIRST_VR = {}
for tag in [0x00280105, 0x00280106, 0x00280107, 0x00280108, 0x00280109, 0x00280110, 0x00280111,
            0x00280120, 0x00280121, 0x00281100, 0x00281101, 0x00281102, 0x00281103, 0x00281111,
            0x00281112, 0x00281113, 0x00281200, 0x00283002, 0x00283006, 0x00409211, 0x00409216,
            0x00603004, 0x00603006]:
    FIRST_VR[tag] = 'US'
FIRST_VR[0x00280104] = 'SS'
for tag in [0x7FE00010, 0x5000200C, 0x50003000]:
    FIRST_VR[tag] = 'OW'
for tag in [0x00143050, 0x00143070, 0x54000110, 0x54000112, 0x5400100A, 0x54001010, 0x60003000,
            0xFFFFFFFF]:
    FIRST_VR[tag] = 'OB'

# Repeating groups and elements entered once, at their base: the mask's x digits become 0,
# except the ACR-NEMA zonal map (1010,xxxx), kept as (1010,0006).
REPEATER_BASE = {'1010xxxx': 0x10100006}
# Repeating masks left out: the variable pixel data groups 7Fxx.
SKIPPED_REPEATERS = ('7Fxx',)

# Groups left out: command elements (PS3.7) and item delimitation (FFFE).
SKIPPED_GROUPS = (0x0000, 0xFFFE)


def load_registry(path):
    """The two dictionaries of pydicom's module, read as literals (pydicom is not imported)."""
    tree = ast.parse(open(path, encoding='utf-8').read(), path)
    found = {}
    for node in tree.body:
        target = value = None
        if isinstance(node, ast.AnnAssign):
            target, value = node.target, node.value
        elif isinstance(node, ast.Assign) and len(node.targets) == 1:
            target, value = node.targets[0], node.value
        if isinstance(target, ast.Name) and target.id in ('DicomDictionary', 'RepeatersDictionary'):
            found[target.id] = ast.literal_eval(value)
    return found['DicomDictionary'], found['RepeatersDictionary']


def split_vrs(vr_text):
    vrs = [v.strip() for v in vr_text.split(' or ')]
    return vrs + [''] * (3 - len(vrs))


def make_record(tag, vr_text, name):
    vrs = split_vrs(vr_text)
    first = FIRST_VR.get(tag)
    if first is not None:
        assert first in vrs, (hex(tag), vr_text)
        vrs = [first] + [v for v in vrs if v != first] + ['']
    if tag in NO_NAME:
        name, vrs = 'No Name', ['UN', '', '']
    if tag in UT_ELEMENTS:
        vrs = ['UT', '', '']
    if tag in NAMES:
        name = NAMES[tag]
    else:
        for qualifier in JOINED_QUALIFIERS:
            name = name.replace(' ' + qualifier, qualifier)
    for vr in vrs:
        assert vr == '' or (len(vr) == 2 and vr.isupper()), (hex(tag), vr_text)
    assert len(name) < 128 and all(32 <= ord(c) < 127 for c in name), (hex(tag), name)
    return (tag >> 16, tag & 0xFFFF, name, vrs[0], vrs[1], vrs[2])


def build_table(registry, repeaters):
    records = []
    for tag, (vr, _vm, name, _retired, _keyword) in registry.items():
        if (tag >> 16) in SKIPPED_GROUPS:
            continue
        records.append(make_record(tag, vr, name))
    for group in GROUP_LENGTH_GROUPS:
        records.append((group, 0x0000, 'Group Length', 'UL', '', ''))
    repeated = []
    for mask, (vr, _vm, name, _retired, _keyword) in repeaters.items():
        if mask.startswith(SKIPPED_REPEATERS):
            continue
        tag = REPEATER_BASE.get(mask, int(mask.replace('x', '0'), 16))
        record = make_record(tag, vr, name)
        (repeated if tag in registry else records).append(record)
    records.sort(key=lambda r: (r[0], r[1]))
    # Masked entries whose base tag the registry also has (the (0028,04x0) coefficient set)
    # follow (0028,0404) and are never found: the first record of a tag wins.
    repeated.sort(key=lambda r: (r[0], r[1]))
    if repeated:
        after = max(i for i, r in enumerate(records) if (r[0], r[1]) <= (0x0028, 0x0404))
        records[after + 1:after + 1] = repeated
    records.append(make_record(0xFFFFFFFF, 'OB or OW', 'Unparsed Data'))
    return records


def sorted_index(records):
    first = {}
    for number, r in enumerate(records):
        first.setdefault((r[0], r[1]), number)
    return [first[key] for key in sorted(first)]


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def write_table(records, index, source, output):
    lines = [
        '// Generated by tools/gen_dictionary.py from ' + os.path.basename(source) +
        ' (python3-pydicom); do not edit.',
        '#include "dicom/DicomDictionary.h"',
        '',
        'const DicomDictionaryEntry g_DicomDictionaryTable[] = {',
    ]
    for group, element, name, vr, vr2, vr3 in records:
        lines.append('    {0x%04X, 0x%04X, %s, %s, %s, %s},' %
                     (group, element, c_string(name), c_string(vr), c_string(vr2), c_string(vr3)))
    lines += [
        '};',
        'const size_t g_DicomDictionaryTableSize = sizeof g_DicomDictionaryTable / sizeof g_DicomDictionaryTable[0];',
        '',
        '// Record numbers in ascending tag order, one per distinct tag (its first record).',
        'const uint16_t g_DicomDictionaryIndex[] = {',
    ]
    for start in range(0, len(index), 12):
        lines.append('    ' + ' '.join('%d,' % n for n in index[start:start + 12]))
    lines += [
        '};',
        'const size_t g_DicomDictionaryIndexSize = sizeof g_DicomDictionaryIndex / sizeof g_DicomDictionaryIndex[0];',
        '',
    ]
    with open(output, 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines))


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    output = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_OUTPUT
    registry, repeaters = load_registry(source)
    for tag in list(NAMES) + NO_NAME + UT_ELEMENTS + [t for t in FIRST_VR if t != 0xFFFFFFFF]:
        assert tag in registry or any(
            int(m.replace('x', '0'), 16) == tag for m in repeaters), 'missing %08X' % tag
    records = build_table(registry, repeaters)
    index = sorted_index(records)
    assert len(records) < 65536
    write_table(records, index, source, output)
    groups = collections.Counter(r[0] for r in records)
    print('%d records, %d distinct tags, %d groups' % (len(records), len(index), len(groups)))


if __name__ == '__main__':
    main()
