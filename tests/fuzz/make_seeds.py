#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the generated seed corpus of each fuzz target into tests/fuzz/corpus/<target>/.

The seeds are small well-formed inputs (and a few near misses) from which the fuzzers start;
they are rewritten identically on every run. Inputs that found a fault are kept beside them
under names starting with "found-" and are never touched here.
"""

import json
import random
import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"


# The standard codec, as the channel speaks it.
class Encoder:
    def __init__(self):
        self.out = bytearray()

    def size(self, n):
        if n < 254:
            self.out.append(n)
        elif n <= 0xFFFF:
            self.out += b"\xfe" + struct.pack("<H", n)
        else:
            self.out += b"\xff" + struct.pack("<I", n)

    def align(self, k):
        while len(self.out) % k:
            self.out.append(0)

    def value(self, v):
        if v is None:
            self.out.append(0)
        elif v is True:
            self.out.append(1)
        elif v is False:
            self.out.append(2)
        elif isinstance(v, int):
            if -(2**31) <= v < 2**31:
                self.out.append(3)
                self.out += struct.pack("<i", v)
            else:
                self.out.append(4)
                self.out += struct.pack("<q", v)
        elif isinstance(v, float):
            self.out.append(6)
            self.align(8)
            self.out += struct.pack("<d", v)
        elif isinstance(v, str):
            data = v.encode("utf-8")
            self.out.append(7)
            self.size(len(data))
            self.out += data
        elif isinstance(v, (bytes, bytearray)):
            self.out.append(8)
            self.size(len(v))
            self.out += v
        elif isinstance(v, tuple) and v and v[0] in ("i32", "i64", "f64"):
            tag, fmt, width = {"i32": (9, "<i", 4), "i64": (10, "<q", 8), "f64": (11, "<d", 8)}[v[0]]
            self.out.append(tag)
            self.size(len(v[1]))
            self.align(width)
            for item in v[1]:
                self.out += struct.pack(fmt, item)
        elif isinstance(v, list):
            self.out.append(12)
            self.size(len(v))
            for item in v:
                self.value(item)
        elif isinstance(v, dict):
            self.out.append(13)
            self.size(len(v))
            for key, item in v.items():
                self.value(key)
                self.value(item)
        else:
            raise TypeError(v)
        return self


def encode(*values, prefix=b""):
    encoder = Encoder()
    encoder.out += prefix
    for v in values:
        encoder.value(v)
    return bytes(encoder.out)


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


def codec_seeds():
    rich = {
        "printerID": "1234",
        "accessible": True,
        "widthMM": 101.6,
        "bytes": b"%PDF",
        "count": 1 << 40,
        "nested": {"list": [1, "Étiquette · 130B", None]},
        "ints": ("i32", [-1, 7]),
        "longs": ("i64", [-(2**63)]),
        "doubles": ("f64", [0.5, -2.0]),
        "empty": {},
        "false": False,
    }
    write("codec", "null", encode(None))
    write("codec", "rich-value", encode(rich))
    write("codec", "call-printers", encode("printers", None))
    write("codec", "call-print", encode("print", {"documentID": "d-1", "printerID": "7"}))
    write("codec", "call-throw", encode("throw", [1, 2.5]))
    write("codec", "success", encode(rich, prefix=b"\x00"))
    write("codec", "error", encode("busy", "Impression en cours.", None, prefix=b"\x01"))
    write("codec", "deep-list", b"\x0c\x01" * 63 + b"\x00")
    write("codec", "map-repeated-key", b"\x0d\x02" + encode("a", 1, "a", 2))
    write("codec", "string-sizes", encode("x" * 300, b"y" * 254))


def relay_seeds():
    kinds = {"pairing": 0, "jobs": 1, "claim": 2, "document": 3, "failure": 4, "link": 5, "code": 6}

    def seed(name, kind, body, content_type=0, extra=b""):
        data = bytes([kinds[kind], content_type]) + extra + body
        write("relay_answers", name, data)

    def js(value):
        return json.dumps(value, ensure_ascii=False).encode("utf-8")

    job = {"id": "j-1", "filename": "étiquette.pdf", "status": "queued", "sha256": "ab" * 32,
           "created_at": "2024-05-01T08:30:00Z"}
    seed("pairing", "pairing", js({"data": {"token": "t", "device_id": "d", "device_name": "Poste",
                                             "firm_name": "Firme", "firm_token": "f"}}))
    seed("pairing-latin1", "pairing", js({"data": {"token": "t"}}), content_type=2)
    seed("jobs", "jobs", js({"data": [job, dict(job, id="j-2", status="claimed")],
                             "meta": {"firm_token": "f"}}))
    seed("jobs-nested", "jobs", b'{"data":[],"x":' + b"[" * 63 + b"]" * 63 + b"}")
    seed("claim", "claim", js({"data": {"claim_token": "ct-1"}}))
    seed("document", "document", b"%PDF-1.7\n%%EOF\n", content_type=3)
    seed("failure", "failure", js({"error": "Jeton invalide"}), extra=b"\x65")
    seed("failure-html", "failure", b"<html>Erreur</html>", content_type=4, extra=b"\xc8")
    seed("link", "link", b"brivelprint://connect?instance=https%3A%2F%2Fbrivel.example"
                          b"&pairing_token=" + b"A" * 43 + b"&firm=Firme&device=Poste%201")
    seed("link-other-scheme", "link", b"rirazirizez://connect?instance=https://b.example:8443"
                                      b"&pairing_token=" + b"b" * 43)
    seed("code", "code", b"https://brivel.example\nABCD-EFGH-2345")


def printer_seeds():
    write("printer_records", "printer", encode({"id": "7", "name": "MUNBYN RealWriter 130B",
                                                "accessible": True, "error": None, "issue": "",
                                                "identity": "MFG:MUNBYN;"}))
    write("printer_records", "label", encode({"id": "l-1", "name": "étiquette.pdf",
                                              "preview": b"\x89PNG", "widthMM": 100.0,
                                              "heightMM": 150}))
    write("printer_records", "receipt", encode({"state": "needs_review", "attemptID": "a-1",
                                                "error": "Câble débranché."}))
    write("printer_records", "wrong-types", encode({"id": 7, "state": [], "widthMM": "100"}))


def usb_seeds():
    rng = random.Random(20240501)
    # A printer that answers: enumeration, one device of the right ids, one interface that opens,
    # an identification text, a status byte, endpoints with a bulk OUT one.
    identity = b"MFG:MUNBYN;MDL:RealWriter 130B;CMD:TSPL;CLS:PRINTER;"
    reply = struct.pack(">H", len(identity) + 2) + identity
    answering = (b"\x01\x01" + b"\x02" + struct.pack("<I", 0x01020304) + b"\x01\x00\x00\x01"
                 + b"\x02" + b"\x01" + bytes([len(reply)]) + reply) * 4
    write("usb_printers", "answering", answering)
    for i in range(8):
        write("usb_printers", f"random-{i}", bytes(rng.randrange(256) for _ in range(64 + 32 * i)))


def pdf(objects):
    """A PDF file from its objects' bodies (object i + 1 is objects[i]), with a correct xref."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def label_seeds():
    # 100 x 150 mm in points.
    box = b"/MediaBox [0 0 283.465 425.197]"
    catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
    pages = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    bars = b"0 g 20 20 3 100 re f 30 20 6 100 re f 42 20 1.5 100 re f BT /F1 12 Tf 20 300 Td (Colis) Tj ET"
    write("label", "vector", pdf([
        catalog, pages,
        b"<< /Type /Page /Parent 2 0 R " + box + b" /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(b"", bars),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]))
    # One 1-bit image filling the page: 8 x 12 pixels of stripes.
    pixels = bytes([0xAA if row % 2 else 0x55 for row in range(12)])
    write("label", "one-image", pdf([
        catalog, pages,
        b"<< /Type /Page /Parent 2 0 R " + box + b" /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >>",
        stream(b"", b"q 283.465 0 0 425.197 0 0 cm /I Do Q"),
        stream(b"/Type /XObject /Subtype /Image /Width 8 /Height 12 /ColorSpace /DeviceGray /BitsPerComponent 1", pixels)]))
    # An image that declares far more pixels than any label.
    write("label", "huge-image", pdf([
        catalog, pages,
        b"<< /Type /Page /Parent 2 0 R " + box + b" /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >>",
        stream(b"", b"q 283.465 0 0 425.197 0 0 cm /I Do Q"),
        stream(b"/Type /XObject /Subtype /Image /Width 300000 /Height 300000 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\0" * 16)]))
    # A page tree 100 levels deep.
    depth = 100
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for level in range(depth):
        number = 2 + level
        objects.append(b"<< /Type /Pages /Kids [%d 0 R] /Count 1%s >>" % (number + 1, b"" if level == 0 else b" /Parent %d 0 R" % (number - 1)))
    page = 2 + depth
    objects.append(b"<< /Type /Page /Parent %d 0 R " % (page - 1) + box + b" /Contents %d 0 R >>" % (page + 1))
    objects.append(stream(b"", b"0 g 10 10 50 50 re f"))
    write("label", "deep-page-tree", pdf(objects))
    # Two pages, and a file that is not a PDF.
    write("label", "two-pages", pdf([
        catalog, b"<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R " + box + b" >>"]))
    write("label", "not-a-pdf", b"%PDF-1.7\n<< /Type /Catalog")


if __name__ == "__main__":
    label_seeds()
    codec_seeds()
    relay_seeds()
    printer_seeds()
    usb_seeds()
