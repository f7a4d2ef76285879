"""The whole program stopped from outside as a desktop stops it, with a stand-in server that
relays DCMTK's storescu:

1. SIGTERM in the middle of the export: the program ends promptly, and neither the patient's
   files in the temporary folder nor a partial zip in the Downloads folder stay behind; the
   leftovers of an earlier run that was killed are removed at start.
2. The X server dies during the download (Qt leaves through exit()): the program ends without
   a crash or a sanitizer report.
3. The X server dies during the export: the program ends as in 2, and leaves behind what
   SIGTERM leaves behind in 1: nothing but a finished zip.
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

tessavo, server, make_series, suppressions = sys.argv[1:5]


def prepare(work, close_after):
    config = os.path.join(work, "config")
    downloads = os.path.join(work, "Downloads")
    temporary = os.path.join(work, "tmp")
    for folder in (os.path.join(config, "Nerovalis LTD"), downloads, temporary):
        os.makedirs(folder)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
    with open(os.path.join(config, "Nerovalis LTD", "tessavo.conf"), "w") as f:
        f.write("[Settings]\nClose Application=%d\n" % close_after)
    env = dict(os.environ, XDG_CONFIG_HOME=config, TMPDIR=temporary)
    return env, downloads, temporary


def start_server(work, files, tail):
    quoted = ", ".join('"%s"' % f for f in files)
    steps = ["next", "expect-ok", '{"options": [], "files": [%s]}' % quoted]
    steps[2] = "relay:" + steps[2]
    log = os.path.join(work, "server.log")
    serving = subprocess.Popen([sys.executable, server, "serve", "--log", log] + steps + tail,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    port = int(serving.stdout.readline().split()[1])
    url = "vederar://server=127.0.0.1:%d&ssl=no&action=download&session_id=stop-test" % port
    return serving, url, log


def ended_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.001)
    return False


def sigterm_during_the_export():
    with tempfile.TemporaryDirectory() as work:
        env, downloads, temporary = prepare(work, 1)
        env["QT_QPA_PLATFORM"] = "offscreen"
        # What a killed run left: its folder of patient files and its partial zip.
        dead = "tessavo-%d-" % ended_pid()
        os.makedirs(os.path.join(temporary, dead + "a1b2c3", "ZipImport", "Series0001"))
        open(os.path.join(temporary, dead + "a1b2c3", "ZipImport", "Series0001", "File0001.dcm"), "w").close()
        open(os.path.join(downloads, "." + dead + "d4e5f6.part"), "w").close()

        series = os.path.join(work, "series")
        subprocess.run(["/usr/bin/python3", make_series, series, "40"], check=True)
        files = sorted(glob.glob(os.path.join(series, "*.dcm")))
        serving, url, log = start_server(work, files, ["sleep:300", "end:done"])
        program = subprocess.Popen([tessavo, url], env=env, stdin=subprocess.DEVNULL)
        own = os.path.join(temporary, "tessavo-%d-*" % program.pid)
        assert wait_for(lambda: glob.glob(own) or program.poll() is not None, 120), "no export began"
        exporting = bool(glob.glob(own))
        program.send_signal(signal.SIGTERM)
        start = time.monotonic()
        returncode = program.wait(timeout=30)
        seconds = time.monotonic() - start
        serving.wait(timeout=60)
        print(open(log).read())
        print("SIGTERM %s the export: ended after %.2f s with %d" %
              ("during" if exporting else "after", seconds, returncode))
        assert exporting, "the program ended before its export could be interrupted"
        assert returncode == 0, returncode
        assert seconds < 10, seconds
        nothing_but_whole_zips_left(downloads, temporary)


def start_x_server(env):
    """Starts Xvfb and points the program's environment at it."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    # Xvfb writes the number and its newline apart and dies if the pipe closed between.
    with os.fdopen(read) as numbers:
        display = numbers.readline().strip()
    assert display, "Xvfb did not start"
    env.update(DISPLAY=":" + display, QT_QPA_PLATFORM="xcb",
               LSAN_OPTIONS="suppressions=%s:print_suppressions=0" % suppressions)
    return xvfb


def ended_by_qt(program, errors, seconds):
    """The program left through Qt's exit() promptly, without a crash or a sanitizer report."""
    print(errors)
    print("X server gone: ended after %.2f s with %d" % (seconds, program.returncode))
    # A sanitizer report is named first: a report also turns the exit code into the sanitizer's
    # own (66 for ThreadSanitizer), which would otherwise read as an unexplained code.
    for report in ("AddressSanitizer", "ThreadSanitizer", "LeakSanitizer", "runtime error"):
        assert report not in errors, report
    assert program.returncode in (0, 1), program.returncode  # Qt's exit(1), not a signal
    assert seconds < 10, seconds


def nothing_but_whole_zips_left(downloads, temporary):
    left = [n for n in os.listdir(temporary) if n.startswith("tessavo")]
    assert not left, "temporary entries left: %s" % left
    hidden = [n for n in os.listdir(downloads) if n.startswith(".")]
    assert not hidden, "partial zips left: %s" % hidden
    for name in os.listdir(downloads):  # a zip finished before the stop is whole
        with zipfile.ZipFile(os.path.join(downloads, name)) as archive:
            assert archive.testzip() is None


def x_server_dies_during_the_download():
    with tempfile.TemporaryDirectory() as work:
        env, downloads, temporary = prepare(work, 1)
        xvfb = start_x_server(env)
        data = subprocess.run(["/usr/bin/python3", "-c", "import pydicom, os; print(os.path.dirname(pydicom.__file__))"],
                              capture_output=True, text=True, check=True).stdout.strip()
        fixtures = [os.path.join(data, "data", "test_files", n) for n in ("CT_small.dcm", "MR_small.dcm")]
        # After the objects the server keeps the download running: the tree holds them and
        # the thread waits for the next "next".
        serving, url, log = start_server(work, fixtures, ["sleep:30000"])
        program = subprocess.Popen([tessavo, url], env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        arrived = wait_for(lambda: "relay rc=" in open(log).read() or program.poll() is not None, 60)
        assert arrived and program.poll() is None, "the objects did not arrive: %s" % (
            program.stderr.read() if program.poll() is not None else "")
        time.sleep(0.5)
        xvfb.kill()
        xvfb.wait()
        start = time.monotonic()
        try:
            _, errors = program.communicate(timeout=30)
        finally:
            serving.kill()
        ended_by_qt(program, errors, time.monotonic() - start)


def x_server_dies_during_the_export():
    with tempfile.TemporaryDirectory() as work:
        env, downloads, temporary = prepare(work, 1)
        xvfb = start_x_server(env)
        series = os.path.join(work, "series")
        subprocess.run(["/usr/bin/python3", make_series, series, "40"], check=True)
        files = sorted(glob.glob(os.path.join(series, "*.dcm")))
        serving, url, log = start_server(work, files, ["sleep:300", "end:done"])
        program = subprocess.Popen([tessavo, url], env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        own = os.path.join(temporary, "tessavo-%d-*" % program.pid)
        try:
            assert wait_for(lambda: glob.glob(own) or program.poll() is not None, 120), "no export began"
            exporting = bool(glob.glob(own))
            xvfb.kill()
            xvfb.wait()
            start = time.monotonic()
            _, errors = program.communicate(timeout=30)
            seconds = time.monotonic() - start
        finally:
            serving.kill()
            if program.poll() is None:
                program.kill()
        print(open(log).read())
        assert exporting, "the program ended before its export could be interrupted: %s" % errors
        ended_by_qt(program, errors, seconds)
        nothing_but_whole_zips_left(downloads, temporary)


sigterm_during_the_export()
x_server_dies_during_the_download()
x_server_dies_during_the_export()
print("stopped cleanly every way")
