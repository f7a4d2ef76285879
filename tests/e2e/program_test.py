"""The whole program: tessavo started with a vederar:// link to the stand-in server, which
relays pydicom's fixtures from DCMTK's storescu, ends with a valid zip in its Downloads folder
that holds every object sent, each equal to its source. So does a download of 30 series of a
JPEG 2000 frame cut inside a quality layer (tests/imaging/j2k_cut_in_a_layer.j2k), all of
whose thumbnails are decoded at the strip's first paint."""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

import pydicom
from pydicom.encaps import encapsulate
from pydicom.uid import JPEG2000Lossless, generate_uid

tessavo, server, data = sys.argv[1], sys.argv[2], sys.argv[3]
batches = [([], ["CT_small.dcm", "MR_small.dcm"]), ([], ["rtdose.dcm"])]
CUT_J2K = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "imaging", "j2k_cut_in_a_layer.j2k")


def relay(options, files):
    return json.dumps({"options": options, "files": [os.path.join(data, name) for name in files]})


def cut_j2k_series(folder, count):
    """`count` series of a study, one object each, whose frame is the codestream cut in a layer."""
    with open(CUT_J2K, "rb") as f:
        codestream = f.read()
    template = pydicom.dcmread(os.path.join(data, "MR_small.dcm"))
    template.file_meta.TransferSyntaxUID = JPEG2000Lossless
    template.Rows = template.Columns = 64
    template.BitsAllocated = template.BitsStored = 8
    template.HighBit = 7
    template.PixelRepresentation = 0
    for element in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue"):
        if element in template:
            delattr(template, element)
    template.PixelData = encapsulate([codestream])
    template["PixelData"].VR = "OB"
    template["PixelData"].is_undefined_length = True
    template.is_little_endian, template.is_implicit_VR = True, False
    template.StudyInstanceUID = generate_uid()
    names = []
    for i in range(count):
        template.SeriesInstanceUID = generate_uid()
        template.SOPInstanceUID = template.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        template.SeriesNumber = i + 1
        names.append(os.path.join(folder, "cut_j2k_%02d.dcm" % i))
        template.save_as(names[-1], write_like_original=False)
    return names


def download(batches):
    """Runs the program on a download of the batches (storescu's options and files, paths
    under `data` or absolute), one association each; checks its zip against them."""
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "config")
        downloads = os.path.join(work, "Downloads")
        os.makedirs(os.path.join(config, "Nerovalis LTD"))
        os.makedirs(downloads)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
        with open(os.path.join(config, "Nerovalis LTD", "tessavo.conf"), "w") as f:
            f.write("[Settings]\nClose Application=1\n")

        steps = []
        for options, files in batches:
            steps += ["next", "expect-ok", "relay:" + relay(options, files), "sleep:300"]
        steps.append("end:done")
        log = os.path.join(work, "server.log")
        serving = subprocess.Popen([sys.executable, server, "serve", "--log", log] + steps,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        port = int(serving.stdout.readline().split()[1])
        url = "vederar://server=127.0.0.1:%d&ssl=no&action=download&session_id=program-test" % port
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=config, TMPDIR=work)
        program = subprocess.run([tessavo, url], env=env, stdin=subprocess.DEVNULL, timeout=180)
        serving.wait(timeout=60)
        print(open(log).read())
        assert program.returncode == 0, "tessavo exited with %d" % program.returncode

        zips = [name for name in os.listdir(downloads) if name.endswith(".zip")]
        assert len(zips) == 1, zips
        with zipfile.ZipFile(os.path.join(downloads, zips[0])) as archive:
            assert archive.testzip() is None
            members = [m for m in archive.namelist() if m.endswith(".dcm")]
            received = {}
            for member in members:
                with archive.open(member) as f:
                    ds = pydicom.dcmread(f)
                received[ds.SOPInstanceUID] = ds
        sent = [pydicom.dcmread(os.path.join(data, name)) for _, files in batches for name in files]
        assert len(members) == len(sent), members
        for source in sent:
            copy = received[source.SOPInstanceUID]
            assert copy.PatientName == source.PatientName
            assert copy.PixelData == source.PixelData, source.SOPInstanceUID
        leftovers = [name for name in os.listdir(work) if name.startswith("tessavo")]
        assert not leftovers, "temporary folders left: %s" % leftovers
        print("zip %s holds all %d objects" % (zips[0], len(sent)))


def main():
    download(batches)
    with tempfile.TemporaryDirectory() as sources:
        download([(["-xv"], cut_j2k_series(sources, 30))])


main()
