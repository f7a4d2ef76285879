"""The whole program: tessavo started with a vederar:// link to the stand-in server, which
relays pydicom's fixtures from DCMTK's storescu, ends with a valid zip in its Downloads folder
that holds every object sent, each equal to its source."""
import os
import subprocess
import sys
import tempfile
import zipfile

import pydicom

tessavo, server, data = sys.argv[1], sys.argv[2], sys.argv[3]
batches = [["CT_small.dcm", "MR_small.dcm"], ["rtdose.dcm"]]


def relay(files):
    quoted = ", ".join('"%s"' % os.path.join(data, name) for name in files)
    return '{"options": [], "files": [%s]}' % quoted


def main():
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
        for files in batches:
            steps += ["next", "expect-ok", "relay:" + relay(files), "sleep:300"]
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
        sent = [pydicom.dcmread(os.path.join(data, name)) for files in batches for name in files]
        assert len(members) == len(sent), members
        for source in sent:
            copy = received[source.SOPInstanceUID]
            assert copy.PatientName == source.PatientName
            assert copy.PixelData == source.PixelData, source.SOPInstanceUID
        leftovers = [name for name in os.listdir(work) if name.startswith("tessavo")]
        assert not leftovers, "temporary folders left: %s" % leftovers
        print("zip %s holds all %d objects" % (zips[0], len(sent)))


main()
