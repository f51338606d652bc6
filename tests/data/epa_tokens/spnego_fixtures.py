#!/usr/bin/env python3
"""SPNEGO test tokens for the EPA token readers, encoded as DER from the text description in
spnego_krb5.asn1 and checked with OpenSSL's own DER reader.

  spnego_fixtures.py build    writes the spnego_*.der tokens
  spnego_fixtures.py verify   runs `openssl asn1parse -inform DER -i` on every token (with
                              -strparse for the mechanism token inside the OCTET STRING) and
                              checks that every tag, length and nesting OpenSSL reads is the
                              description's, down to the name-string texts; then checks curl's
                              real token (curl_spnego_krb5.txt) for the same path to sname."""
import base64
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES_INDENT = " " * 30

# name: the name-string elements
VARIANTS = {
    "spnego_krb5": ["genstr HTTP", "genstr host.example"],
    "spnego_one_name": ["genstr HTTP"],
    "spnego_integer_name": ["int 7", "genstr host.example"],
}


def description(names):
    with open(os.path.join(HERE, "spnego_krb5.asn1")) as f:
        text = f.read()
    text = text.replace("@NAMES@", "\n".join(NAMES_INDENT + n for n in names))
    text = text.replace("@CIPHER256@", bytes(range(256)).hex()).replace("@CIPHER32@", bytes(range(0xA0, 0xC0)).hex())
    return text


def parse(text):
    """[(kind, argument, children)] from the indented lines."""
    root = []
    stack = [(-1, root)]
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        indent = len(line) - len(line.lstrip())
        kind, _, arg = line.strip().partition(" ")
        node = (kind, arg, [])
        while stack[-1][0] >= indent:
            stack.pop()
        stack[-1][1].append(node)
        stack.append((indent, node[2]))
    return root


def der_length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def tlv(identifier, content):
    return bytes([identifier]) + der_length(len(content)) + content


def oid_content(text):
    arcs = [int(a) for a in text.split(".")]
    out = b""
    for v in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        groups = [v & 0x7F]
        v >>= 7
        while v:
            groups.append(0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(reversed(groups))
    return out


def encode(node):
    kind, arg, children = node
    inner = b"".join(encode(c) for c in children)
    if kind == "appl":
        return tlv(0x60 | int(arg), inner)
    if kind == "cont":
        return tlv(0xA0 | int(arg), inner)
    if kind == "seq":
        return tlv(0x30, inner)
    if kind == "oid":
        return tlv(0x06, oid_content(arg))
    if kind == "int":
        v = int(arg)
        return tlv(0x02, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big"))
    if kind == "genstr":
        return tlv(0x1B, arg.encode("ascii"))
    if kind == "bits":
        return tlv(0x03, bytes.fromhex(arg))
    if kind == "octets":
        return tlv(0x04, inner if children else bytes.fromhex(arg))
    if kind == "prim":
        return bytes.fromhex(arg) + b"\x00"
    sys.exit(f"unknown kind {kind}")


# ---- OpenSSL's reading ------------------------------------------------------------------------

LINE = re.compile(r"\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*(.*?)\s*(?::(.*))?$")


def asn1parse(path, strparse=None):
    cmd = ["openssl", "asn1parse", "-inform", "DER", "-i", "-in", path]
    if strparse is not None:
        cmd += ["-strparse", str(strparse)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            sys.exit(f"{path}: cannot read asn1parse line {line!r}")
        offset, depth, hl, length, form, label, value = m.groups()
        rows.append({"offset": int(offset), "depth": int(depth), "hl": int(hl), "length": int(length),
                     "form": form, "label": re.sub(r"\s+", " ", label.replace("[HEX DUMP]", "")).strip(),
                     "value": value})
    return rows


def expected_rows(nodes, depth=0):
    """What asn1parse must print for the description: (depth, form, label, value or None),
    and a marker where an OCTET STRING's content has to be read with -strparse."""
    for kind, arg, children in nodes:
        if kind in ("appl", "cont"):
            yield (depth, "cons", f"{'appl' if kind == 'appl' else 'cont'} [ {arg} ]", None)
        elif kind == "seq":
            yield (depth, "cons", "SEQUENCE", None)
        elif kind == "oid":
            yield (depth, "prim", "OBJECT", arg)
        elif kind == "int":
            yield (depth, "prim", "INTEGER", "%02X" % int(arg))
        elif kind == "genstr":
            yield (depth, "prim", "GENERALSTRING", arg)
        elif kind == "bits":
            yield (depth, "prim", "BIT STRING", None)
        elif kind == "prim":
            yield (depth, "prim", "BOOLEAN", None)  # 01 00: a BOOLEAN without content
        elif kind == "octets":
            yield (depth, "prim", "OCTET STRING", None)
            if children:
                yield ("strparse", list(expected_rows(children, 0)))
            continue
        yield from expected_rows(children, depth + 1)


def compare(path, data, rows, expected, size, base=0):
    first = rows[0]
    if first["offset"] + first["hl"] + first["length"] != size:
        sys.exit(f"{path}: the outer element does not span the {size} bytes")
    i = 0
    for want in expected:
        if want[0] == "strparse":
            octets = rows[i - 1]
            inner = asn1parse(path, base + octets["offset"])
            compare(path, data, inner, want[1], octets["length"], base + octets["offset"] + octets["hl"])
            continue
        if i >= len(rows):
            sys.exit(f"{path}: OpenSSL read fewer elements than described")
        row = rows[i]
        depth, form, label, value = want
        got = (row["depth"], row["form"], row["label"])
        if label == "GENERALSTRING":
            # asn1parse prints no GeneralString text: take the content at OpenSSL's offset and length.
            start = base + row["offset"] + row["hl"]
            row["value"] = data[start:start + row["length"]].decode("ascii")
        if got != (depth, form, label) or (value is not None and row["value"] != value):
            sys.exit(f"{path}: element {i} reads {got} {row['value']!r}, described {want}")
        i += 1
    if i != len(rows):
        sys.exit(f"{path}: OpenSSL read {len(rows) - i} elements more than described")


def build():
    for name, names in VARIANTS.items():
        with open(os.path.join(HERE, name + ".der"), "wb") as f:
            f.write(encode(parse(description(names))[0]))


def walk(rows, path):
    """Follows a path of labels through asn1parse rows: each step picks the first child at the
    next depth with that label. Answers the index of the last element."""
    index = 0
    for label in path:
        depth = rows[index]["depth"] + 1
        j = index + 1
        while j < len(rows) and rows[j]["depth"] >= depth:
            if rows[j]["depth"] == depth and rows[j]["label"] == label:
                break
            j += 1
        else:
            sys.exit(f"no {label} below element {index}")
        index = j
    return index


def verify_curl():
    path = os.path.join(HERE, "curl_spnego_krb5.der")
    with open(os.path.join(HERE, "curl_spnego_krb5.txt")) as f:
        scheme, token = f.read().split(" ", 1)
    assert scheme == "Negotiate"
    data = base64.b64decode(token, validate=True)
    with open(path, "wb") as f:
        f.write(data)
    try:
        rows = asn1parse(path)
        assert rows[0]["label"] == "appl [ 0 ]" and rows[1]["value"] == "1.3.6.1.5.5.2", "SPNEGO framing"
        octets = rows[walk(rows, ["cont [ 0 ]", "SEQUENCE", "cont [ 2 ]", "OCTET STRING"])]
        inner = asn1parse(path, octets["offset"])
        assert inner[0]["label"] == "appl [ 0 ]" and inner[1]["value"] == "1.2.840.113554.1.2.2", "Kerberos framing"
        assert inner[2]["label"] == "BOOLEAN" and inner[2]["length"] == 0, "TOK_ID 01 00"
        names = walk(inner, ["appl [ 14 ]", "SEQUENCE", "cont [ 3 ]", "appl [ 1 ]", "SEQUENCE", "cont [ 2 ]",
                             "SEQUENCE", "cont [ 1 ]", "SEQUENCE"])
        base = octets["offset"] + octets["hl"]
        texts = [data[base + r["offset"] + r["hl"]:base + r["offset"] + r["hl"] + r["length"]].decode("ascii")
                 for r in inner[names + 1:names + 3] if r["label"] == "GENERALSTRING"]
        assert texts == ["HTTP", "www.test.example"], texts
        print(f"ok curl_spnego_krb5.txt: sname {'/'.join(texts)}")
    finally:
        os.remove(path)


def verify():
    for name, names in VARIANTS.items():
        path = os.path.join(HERE, name + ".der")
        with open(path, "rb") as f:
            stored = f.read()
        tree = parse(description(names))
        if stored != encode(tree[0]):
            sys.exit(f"{name}.der differs from what the builder writes")
        compare(path, stored, asn1parse(path), list(expected_rows(tree)), len(stored))
        print(f"ok {name}.der ({len(stored)} bytes)")
    verify_curl()


if __name__ == "__main__":
    {"build": build, "verify": verify}[sys.argv[1]]()
