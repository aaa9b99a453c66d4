"""Test CA and server certificates, made with openssl for each run (a P-256 key takes a few ms)."""

import os
import subprocess
import tempfile
from dataclasses import dataclass

# Names every session resolves to the test address. Wildcard certificates cover one label
# each, so two-label subdomains of the panel domain get their own wildcard.
DEFAULT_HOSTS = [
    "talvo.test", "app.talvo.test", "www.talvo.test", "other.talvo.test",
    "a.x.talvo.test", "b.x.talvo.test",
    "xtalvo.test", "app.xtalvo.test", "talvo.test.other.example",
    "other.example", "app.other.example",
]
WILDCARDS = ["*.talvo.test", "*.x.talvo.test", "*.xtalvo.test", "*.other.example"]


@dataclass
class KeyPair:
    cert: str
    key: str


def openssl(*args, stdin=None):
    proc = subprocess.run(["openssl", *args], input=stdin, capture_output=True, text=True,
                          timeout=60)
    if proc.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {proc.stderr.strip()}")


def make_ca(directory):
    pair = KeyPair(os.path.join(directory, "ca.pem"), os.path.join(directory, "ca.key"))
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", pair.key, "-out", pair.cert, "-days", "3",
            "-subj", "/CN=Talvo e2e test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return pair


def make_leaf(ca, names, directory, ips=("192.0.2.1", "127.0.0.1")):
    """A server certificate for the given DNS names (wildcards allowed), signed by ca."""
    fd, base = tempfile.mkstemp(prefix="leaf-", dir=directory)
    os.close(fd)
    pair = KeyPair(base + ".pem", base + ".key")
    csr, ext = base + ".csr", base + ".ext"
    alt = ",".join([f"DNS:{n}" for n in names] + [f"IP:{ip}" for ip in ips])
    with open(ext, "w") as f:
        f.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", pair.key, "-out", csr, "-subj", f"/CN={names[0]}")
    openssl("x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial",
            str(int.from_bytes(os.urandom(8), "big")), "-days", "3", "-extfile", ext,
            "-out", pair.cert)
    return pair


def make_self_signed(names, directory):
    """A server certificate for the given DNS names that signs itself: no CA vouches for it."""
    fd, base = tempfile.mkstemp(prefix="self-", dir=directory)
    os.close(fd)
    pair = KeyPair(base + ".pem", base + ".key")
    alt = ",".join(f"DNS:{n}" for n in names)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", pair.key, "-out", pair.cert, "-days", "3",
            "-subj", f"/CN={names[0]}", "-addext", f"subjectAltName={alt}",
            "-addext", "extendedKeyUsage=serverAuth")
    return pair


def covers(pattern, name):
    """Whether a certificate name (possibly a one-label wildcard) covers a host name."""
    if pattern.startswith("*."):
        head, _, rest = name.partition(".")
        return bool(head) and rest == pattern[2:]
    return pattern == name


def hosts_text(address, names):
    lines = ["127.0.0.1 localhost", "::1 localhost"]
    lines += [f"{address} {n}" for n in names]
    return "\n".join(lines) + "\n"
