#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_decode_table (layout in decode_table_input.h).

    make_seeds.py OUTPUT_FOLDER [STREAM.ts ...]

Hand-made sections of every table kind, plus the PAT, SDT and PMT packets of the given streams
as captured (raw packet mode)."""
import os
import struct
import sys


def section(table_id, ext, body, sn=0, lsn=0):
    length = 5 + len(body) + 4
    return bytes([table_id, 0xB0 | (length >> 8), length & 0xFF]) + struct.pack(">H", ext) + bytes([0xC1, sn, lsn]) + body


def desc(tag, data):
    return bytes([tag, len(data)]) + data


def service(sid, dtype, prov, name, running=4, free_ca=0, extra=b""):
    d = desc(0x48, bytes([dtype, len(prov)]) + prov + bytes([len(name)]) + name) + extra
    return struct.pack(">HB", sid, 0xFC) + bytes([(running << 5) | (free_ca << 4) | (len(d) >> 8), len(d) & 0xFF]) + d


def es(stype, pid, descs=b""):
    return bytes([stype]) + struct.pack(">HH", 0xE000 | pid, 0xF000 | len(descs)) + descs


def pmt(pn, pcr, streams, prog=b""):
    return section(0x02, pn, struct.pack(">HH", 0xE000 | pcr, 0xF000 | len(prog)) + prog + b"".join(streams))


def seed(flags, body, pointer=0, expected=1, cc=0):
    return bytes([flags, pointer]) + struct.pack(">H", expected) + bytes([cc]) + body


SECTION, FIX = 0x10, 0x20
seeds = {
    "pat": seed(SECTION | FIX, section(0, 1, struct.pack(">HHHHHH", 0, 0xE010, 1, 0xE100, 2, 0xE200))),
    "pat_pointer": seed(SECTION | FIX, section(0, 1, struct.pack(">HH", 0xA1, 0xE0A1)), pointer=7, cc=15),
    "sdt": seed(SECTION | FIX | 1, section(0x42, 1, struct.pack(">HB", 0xFFFF, 0xFF)
                + service(1, 1, b"Prov", b"\x01\xbf\xd5\xe0\xd2\xeb\xd9")
                + service(2, 0x0C, b"", b"OTA_Stream", running=1, free_ca=1)
                + service(3, 0x88, b"\x05x", b"y" * 120, extra=desc(0x4B, b"\x01\x02")))),
    "pmt_full": seed(SECTION | FIX | 2 | 0x04, pmt(1, 0x100, [
        es(0x02, 0x100, desc(0x09, b"\x0b\x00\xe1\x00")),
        es(0x03, 0x101, desc(0x0A, b"rus\x00")),
        es(0x03, 0x102),
        es(0x06, 0x103, desc(0x56, b"rus\x09\x00") + desc(0x59, b"") + desc(0x0A, b"eng\x00")),
        es(0x81, 0x104), es(0x82, 0x105, desc(0x4A, b"")), es(0x05, 0x106)],
        prog=desc(0x09, b"\x0b\x00\xe5\x00"))),
    "pmt_sdt_mode": seed(SECTION | FIX | 3 | 0x40, pmt(7, 0x1FFF, [es(0x06, 0x200), es(0x90, 0x201)]), expected=15),
    "pmt_multisection": seed(SECTION | FIX | 2 | 0x08, pmt(0x30, 0x300, [es(0x1B, 0x300), es(0x0F, 0x301)]), expected=0x30),
    "pmt_rate_error": seed(SECTION | FIX | 2 | 0x04 | 0x80, pmt(1, 0x100, [es(0x02, 0x100)])),
}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    open(os.path.join(out, name), "wb").write(data)

for path in sys.argv[2:]:
    data = open(path, "rb").read()
    packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188)]
    pmt_pids = set()
    taken = set()
    for i, p in enumerate(packets):
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if not p[1] & 0x40 or pid in taken:
            continue
        if pid == 0:
            table = p[5 + p[4]:]
            for j in range(8, 8 + (((table[1] & 0x0F) << 8 | table[2]) - 9), 4):
                if table[j] or table[j + 1]:
                    pmt_pids.add(((table[j + 2] & 0x1F) << 8) | table[j + 3])
        if pid not in (0, 0x11) and pid not in pmt_pids:
            continue
        taken.add(pid)
        run = [p] + [q for q in packets[i + 1:i + 64] if (((q[1] & 0x1F) << 8) | q[2]) == pid][:7]
        table = p[5 + p[4]:]
        need = ((table[1] & 0x0F) << 8 | table[2]) + 3 + 1
        run = run[:max(1, (need + 183) // 184)]
        kind = 0 if pid == 0 else 1 if pid == 0x11 else 2
        number = struct.unpack(">H", table[3:5])[0] if kind == 2 else 1
        stem = os.path.splitext(os.path.basename(path))[0]
        open(os.path.join(out, "%s_%04x" % (stem, pid)), "wb").write(seed(kind | 0x40, b"".join(run), expected=number))
