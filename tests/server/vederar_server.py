#!/usr/bin/python3
"""A stand-in for the web server that pushes DICOM objects over one connection.

serve [--tls-cert PEM --tls-key PEM [--tls13-only]] [--log FILE] STEP...
    Listens on 127.0.0.1 (an ephemeral port, printed as "port N" on stdout), accepts one
    connection, runs the TLS handshake when asked, reads the request line (which has no line
    end: everything up to " HTTP/1.1") and then runs the steps in order. Events go to the log,
    one per line: "sni <server name the client indicated, or none>" (TLS only), "request <line>",
    "ok", "pdu <type> <hex>", "eof", "tls-failed <reason>",
    "relay rc=<n>", "relay seconds=<from storescu's connect to its close>",
    "storescu <output line>", "unexpected <hex>", "timeout", "done".
    Steps:
      next            send "next" and its zero byte        next4       "next" without it
      next-split      send "ne", pause 300 ms, then "xt" and the zero byte
      break           send "break"                         expect-ok   read 2 bytes, log "ok"
      send-hex:HEX    send bytes                           send-file:PATH
      split-file:PATH:N   the first N bytes, a pause of 300 ms, then the rest
      read-pdu        read one PDU (6-byte header + its length) and log it
      release         send an A-RELEASE-RQ                 sleep:MS
      end:TEXT        send TEXT and close                  close
      reset           close at once with a TCP reset, so that the client's next write fails
      wait-close      read until the client closes (10 s at most), log "eof"
      relay:JSON      relay one association from DCMTK's storescu: JSON is
                      {"options": [...], "files": [...]}; storescu connects to a loopback
                      listener of this server, and the bytes are copied both ways until
                      storescu closes; storescu's close is never passed on. Another sender
                      runs in its place with {"command": [...]}, whose "{host}" and
                      "{port}" words become the listener's address.
relay-to PORT JSON [LOG]
    Relays one storescu association as the relay step does, but to a Storage SCP listening on
    127.0.0.1:PORT (a peer measured beside the client), logging to LOG.
capture-rq OUT FILE [STORESCU-OPTION...]
    Runs storescu against a loopback listener and writes its first PDU (the A-ASSOCIATE-RQ)
    to OUT; storescu then fails, which is expected.
make-certs DIR
    Makes with the openssl command: ca.pem (the trusted test CA), good.pem/.key (localhost and
    127.0.0.1, signed by it), wronghost.pem/.key (otherhost.invalid only, signed by it),
    untrusted.pem/.key (localhost, signed by a second CA that nobody trusts), cn-only.pem/.key
    (the Common Name localhost and no subjectAltName, signed by the trusted CA).
"""
import json
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import time

STEP_TIMEOUT = 10.0


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, text):
        if self.file:
            self.file.write(text + "\n")
            self.file.flush()


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return data
        data += chunk
    return data


def read_request_line(conn):
    data = b""
    while b" HTTP/1.1" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.decode("latin-1")


def read_pdu(conn):
    header = recv_exact(conn, 6)
    if len(header) < 6:
        return header, False
    length = int.from_bytes(header[2:6], "big")
    body = recv_exact(conn, length)
    return header + body, len(body) == length


def accept_while_running(listener, process, seconds):
    """The connection of the started peer, or None when it ends (or the time runs out) first."""
    listener.settimeout(0.1)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            connection, _ = listener.accept()
            return connection
        except socket.timeout:
            if process.poll() is not None:
                return None
    return None


def relay(conn, plan, log):
    """Copies one storescu association onto the client connection and back."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    if "command" in plan:
        command = [w.replace("{host}", "127.0.0.1").replace("{port}", str(port)) for w in plan["command"]]
    else:
        command = ["storescu"] + plan.get("options", []) + ["127.0.0.1", str(port)] + plan["files"]
    env = dict(os.environ, TCP_NODELAY="1")
    scu_process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=env)
    scu = accept_while_running(listener, scu_process, 30)
    started = time.monotonic()
    listener.close()
    if scu is None:
        log("relay no-connection")
        scu_process.kill()
        log_storescu(scu_process, log)
        return
    for end in (scu, conn):
        end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = getattr(conn, "pending", lambda: 0)
    while True:
        if pending() == 0:
            ready, _, _ = select.select([scu, conn], [], [], 60)
            if not ready:
                log("timeout")
                break
        else:
            ready = [conn]
        if scu in ready:
            data = scu.recv(65536)
            if not data:
                break  # storescu is done; the client connection stays open
            conn.settimeout(STEP_TIMEOUT)
            conn.sendall(data)
        if conn in ready:
            conn.settimeout(0.0)
            try:
                data = conn.recv(65536)
            except (ssl.SSLWantReadError, BlockingIOError):
                continue
            finally:
                conn.settimeout(STEP_TIMEOUT)
            if not data:
                log("eof")
                break
            scu.sendall(data)
    scu.close()
    log("relay seconds=%.6f" % (time.monotonic() - started))
    log_storescu(scu_process, log)


def log_storescu(scu_process, log):
    output, _ = scu_process.communicate(timeout=60)
    for line in output.decode("latin-1", "replace").splitlines():
        log("storescu " + line)
    log("relay rc=%d" % scu_process.returncode)


def run_step(conn, step, log):
    """Runs one step; False when the connection is done."""
    name, _, argument = step.partition(":")
    if name == "next":
        conn.sendall(b"next\0")
    elif name == "next4":
        conn.sendall(b"next")
    elif name == "next-split":
        conn.sendall(b"ne")
        time.sleep(0.3)
        conn.sendall(b"xt\0")
    elif name == "break":
        conn.sendall(b"break")
    elif name == "expect-ok":
        reply = recv_exact(conn, 2)
        log("ok" if reply == b"ok" else ("eof" if not reply else "unexpected " + reply.hex()))
    elif name == "send-hex":
        conn.sendall(bytes.fromhex(argument))
    elif name == "send-file":
        with open(argument, "rb") as f:
            conn.sendall(f.read())
    elif name == "split-file":
        path, _, count = argument.rpartition(":")
        with open(path, "rb") as f:
            data = f.read()
        conn.sendall(data[: int(count)])
        time.sleep(0.3)
        conn.sendall(data[int(count):])
    elif name == "read-pdu":
        pdu, complete = read_pdu(conn)
        log(("pdu %02x " % pdu[0] + pdu.hex()) if complete else "eof")
    elif name == "release":
        conn.sendall(bytes([5, 0, 0, 0, 0, 4, 0, 0, 0, 0]))
    elif name == "sleep":
        time.sleep(int(argument) / 1000.0)
    elif name == "end":
        conn.sendall(argument.encode("latin-1"))
        return False
    elif name == "close":
        return False
    elif name == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    elif name == "wait-close":
        while conn.recv(65536):
            pass
        log("eof")
    elif name == "relay":
        relay(conn, json.loads(argument), log)
    else:
        raise SystemExit("unknown step " + step)
    return True


def serve(args):
    log_path, cert, key, tls13_only, steps = None, None, None, False, []
    i = 0
    while i < len(args):
        if args[i] == "--log":
            log_path, i = args[i + 1], i + 2
        elif args[i] == "--tls-cert":
            cert, i = args[i + 1], i + 2
        elif args[i] == "--tls-key":
            key, i = args[i + 1], i + 2
        elif args[i] == "--tls13-only":
            tls13_only, i = True, i + 1
        else:
            steps.append(args[i])
            i += 1
    log = Log(log_path)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(30)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        log("no-connection")
        return
    conn.settimeout(STEP_TIMEOUT)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        if tls13_only:
            context.minimum_version = ssl.TLSVersion.TLSv1_3
        names = []
        context.sni_callback = lambda _socket, name, _context: names.append(name)
        try:
            conn = context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError) as error:
            log("tls-failed " + str(error).replace("\n", " "))
            return
        log("sni " + (names[0] if names and names[0] else "none"))
    try:
        line = read_request_line(conn)
        log("request " + line if line is not None else "no-request")
        if line is None:
            return
        for step in steps:
            if not run_step(conn, step, log):
                break
    except socket.timeout:
        log("timeout")
    except (ssl.SSLError, OSError) as error:
        log("error " + str(error).replace("\n", " "))
    finally:
        log("done")
        try:
            conn.close()
        except OSError:
            pass


def relay_to(port, plan, log_path):
    """Relays one storescu association to a Storage SCP listening on the loopback port."""
    log = Log(log_path)
    peer = socket.create_connection(("127.0.0.1", int(port)), timeout=STEP_TIMEOUT)
    try:
        relay(peer, json.loads(plan), log)
    finally:
        peer.close()


def capture_rq(out, dicom_file, options):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    scu = subprocess.Popen(["storescu"] + options + ["127.0.0.1", str(port), dicom_file],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    listener.settimeout(30)
    conn, _ = listener.accept()
    conn.settimeout(STEP_TIMEOUT)
    pdu, complete = read_pdu(conn)
    conn.close()
    listener.close()
    scu.wait(timeout=60)
    if not complete or pdu[0] != 1:
        raise SystemExit("no A-ASSOCIATE-RQ from storescu")
    with open(out, "wb") as f:
        f.write(pdu)


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(folder, name + ".key"), "-out", os.path.join(folder, name + ".pem"),
            "-days", "2", "-subj", "/CN=Tessavo test " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_leaf(folder, name, ca, alt_names, common_name=None):
    """A server certificate; without alt_names it has no subjectAltName extension at all."""
    base = os.path.join(folder, name)
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + (common_name or name))
    with open(base + ".ext", "w") as f:
        if alt_names:
            f.write("subjectAltName=%s\n" % alt_names)
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    ca_base = os.path.join(folder, ca)
    openssl("x509", "-req", "-in", base + ".csr", "-CA", ca_base + ".pem", "-CAkey", ca_base + ".key",
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
            "-extfile", base + ".ext", "-out", base + ".pem")


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)
    make_ca(folder, "ca")
    make_ca(folder, "rogue-ca")
    make_leaf(folder, "good", "ca", "DNS:localhost,IP:127.0.0.1")
    make_leaf(folder, "wronghost", "ca", "DNS:otherhost.invalid")
    make_leaf(folder, "untrusted", "rogue-ca", "DNS:localhost,IP:127.0.0.1")
    make_leaf(folder, "cn-only", "ca", None, common_name="localhost")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command == "serve":
        serve(args)
    elif command == "relay-to":
        relay_to(args[0], args[1], args[2] if len(args) > 2 else None)
    elif command == "capture-rq":
        capture_rq(args[0], args[1], args[2:])
    elif command == "make-certs":
        make_certs(args[0])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
