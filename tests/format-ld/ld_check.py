#!/usr/bin/env python3
"""An LD reader of its own, for the tests: converts an IBT file with the inspector, then reads the
LD file from its published layout (header fields, the linked channel records, the samples) and
compares decoded samples of several channels with the IBT values after unit conversion and
scaling. Exits 0 on success, 1 on a mismatch or a missing input."""

import argparse
import json
import math
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

HEADER = 13384
RECORD = 124
CHANNELS = 365
DATA = HEADER + CHANNELS * RECORD

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def run(*args):
    out = subprocess.run(args, check=True, capture_output=True)
    return out.stdout.decode("utf-8")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def round_half_away(x):
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return x
    r = math.floor(abs(x))
    if abs(x) - r >= 0.5:
        r += 1
    return r if x >= 0 else -r


def clamp(v, size):
    lo, hi = (-32768, 32767) if size == 2 else (-2147483648, 2147483647)
    if isinstance(v, float) and math.isinf(v):
        return hi if v > 0 else lo
    return max(lo, min(hi, int(v)))


def text(b, at, width):
    raw = b[at:at + width]
    end = raw.find(b"\0")
    return (raw if end < 0 else raw[:end]).decode("latin-1")


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def read_records(b):
    """Walks the record chain from the header's first-record offset."""
    records = []
    at = u32(b, 8)
    prev = 0
    while at != 0 and len(records) <= CHANNELS:
        if not check(at + RECORD <= len(b), f"record at {at} outside the file"):
            break
        r = {
            "at": at,
            "prev": u32(b, at),
            "next": u32(b, at + 4),
            "data": u32(b, at + 8),
            "count": u32(b, at + 12),
            "id": u16(b, at + 16),
            "kind": u16(b, at + 18),
            "size": u16(b, at + 20),
            "rate": u16(b, at + 22),
            "shift": struct.unpack_from("<h", b, at + 24)[0],
            "mul": struct.unpack_from("<h", b, at + 26)[0],
            "scale": struct.unpack_from("<h", b, at + 28)[0],
            "dec": u16(b, at + 30),
            "name": text(b, at + 32, 32),
            "short": text(b, at + 64, 8),
            "unit": text(b, at + 72, 12),
        }
        check(r["prev"] == prev, f"record {len(records)} prev {r['prev']} != {prev}")
        check(b[at + 84:at + RECORD] == bytes(40), f"record {r['name']} tail not zero")
        records.append(r)
        prev = at
        at = r["next"]
    return records


def samples(b, r):
    fmt = "<h" if r["size"] == 2 else "<i"
    return [struct.unpack_from(fmt, b, r["data"] + j * r["size"])[0] for j in range(r["count"])]


def expected_count(r, n):
    m = max(n - 1, 0)
    if r["size"] == 5:
        return 0
    return {5: m // 12, 60: m, 360: 6 * m}.get(r["rate"], 1 if r["name"] == "Fuel Density" else 0)


def check_header(b, n):
    fields32 = {0: 64, 8: HEADER, 12: DATA, 36: 1762, 70: 12007, 1502: 13764642}
    fields16 = {64: 0, 66: 16960, 68: 15, 82: 420, 84: 128, 86: 365, 88: 365, 90: 60, 92: 1,
                2914: 4918, 6016: 8020}
    for at, v in fields32.items():
        check(u32(b, at) == v, f"header u32 at {at}: {u32(b, at)} != {v}")
    for at, v in fields16.items():
        check(u16(b, at) == v, f"header u16 at {at}: {u16(b, at)} != {v}")
    check(b[74:82] == b"ADL\0\0\0\0\0", "device type")
    check(b[8216:8248] == b"Car" + bytes(29), "vehicle type")
    check(re.fullmatch(r"\d\d/\d\d/\d{4}", text(b, 94, 16)) is not None, "date text")
    check(re.fullmatch(r"\d\d:\d\d:\d\d", text(b, 126, 16)) is not None, "time text")
    for at, width in ((1572, 64), (1762, 64), (1826, 64), (1890, 1024), (4918, 64), (8020, 64)):
        check(b[at:at + width] == bytes(width), f"blank field at {at}")


def convert(name, unit, values):
    """The unit conversion for the channels compared here, in 32-bit floats."""
    if name in ("Throttle", "LapDistPct"):
        return [f32(f32(v) * 100.0) for v in values]
    if name == "Speed" and "m/s" not in unit:
        return [f32(f32(v) * f32(3.6)) for v in values]
    return [f32(v) for v in values]


def scaled(values, dec, size):
    factor = 10.0 ** dec if dec > 0 else 1.0
    return [clamp(round_half_away(v * factor), size) for v in values]


def compare(name, got, want, limit=None):
    k = len(got) if limit is None else min(limit, len(got))
    bad = [j for j in range(k) if got[j] != want[j]]
    check(not bad, f"{name}: {len(bad)} samples differ, first at {bad[:1]}: "
                   f"{[got[j] for j in bad[:3]]} != {[want[j] for j in bad[:3]]}")


def gps(v, part):
    a = abs(v)
    frac = a - math.floor(a)
    if part == "Degrees":
        d = clamp(math.floor(a), 4)
        d = -d if v < 0 else d
        return struct.unpack("<h", struct.pack("<H", d & 0xFFFF))[0]
    if part == "Minutes":
        return clamp(math.floor(frac * 60.0), 2)
    m = frac * 60.0
    return clamp(round_half_away((m - math.floor(m)) * 60.0 * 10000000.0), 4)


def beacon(laps, pct, sectors, count):
    n = len(pct)
    markers = {i for i in range(1, n) if laps[i] != laps[i - 1] and laps[i - 1] >= 0}
    lap_markers = sorted(markers)
    for i in range(1, n):
        a, c = pct[i - 1], pct[i]
        if a >= 1 and a <= c and any(s > 0.5 and a < s <= c for s in sectors):
            markers.add(i)
    codes = {}
    for m in sorted(markers):
        if m // 12 not in codes:
            codes[m // 12] = 0x8001 + len(codes)
    out, last, value = [], None, 0
    for j in range(count):
        if j in codes:
            out.append(0xE000)
            last, value = j, codes[j]
        elif last is not None and j == last + 1:
            out.append(value)
        elif last is not None and j == last + 2:
            out.append(16500 + j % 200)
            last = None
        else:
            f = min(12 * j, n - 1)
            out.append(100 if len(sectors) > 1 and sectors[1] > pct[f] else 56)
    return [struct.unpack("<h", struct.pack("<H", v & 0xFFFF))[0] for v in out], lap_markers


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dev", required=True)
    p.add_argument("--ibt")
    p.add_argument("--fixture", help="program that writes a synthetic IBT file")
    p.add_argument("--work", required=True)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    ibt = a.ibt
    if a.fixture:
        ibt = os.path.join(a.work, "fixture.ibt")
        run(a.fixture, ibt)
    if not ibt or not os.path.exists(ibt):
        print(f"no input file: {ibt}")
        return 1
    ld = os.path.join(a.work, "out.ld")
    result = json.loads(run(a.dev, "convert", ibt, ld))
    info = json.loads(run(a.dev, "info", ibt))
    n = result["frameCount"]
    check(result["channelCount"] == 365 and result["sampleCount"] == n * 365, "ConvertResult")
    check(n == info["frameCount"], "frame count")
    units = {v["name"]: v["unit"] for v in info["vars"] if v["count"] == 1}

    def values(name):
        if name not in units:
            return [0.0] * n
        lines = run(a.dev, "values", ibt, name).split()
        return [0.0 if s == "null" else float(s) for s in lines]

    b = open(ld, "rb").read()
    check_header(b, n)
    check(text(b, 350, 64) == (info["session"]["trackDisplayName"] or "Unknown Track")[:64],
          "venue text")
    records = read_records(b)
    check(len(records) == CHANNELS, f"{len(records)} records")
    at = DATA
    for r in records:
        check(r["data"] == at, f"{r['name']}: data offset {r['data']} != {at}")
        check(r["count"] == expected_count(r, n), f"{r['name']}: count {r['count']}")
        check((r["shift"], r["mul"], r["scale"]) == (0, 1, 1), f"{r['name']}: shift/mul/scale")
        check(r["short"] == r["name"][:8], f"{r['name']}: short name")
        at += r["count"] * (0 if r["size"] == 5 else r["size"])
    check(at == len(b), f"file size {len(b)} != {at}")
    by_name = {}
    for r in records:
        by_name.setdefault(r["name"], r)

    def channel(name):
        return samples(b, by_name[name])

    for ld_name, var in (("Speed", "Speed"), ("Ground Speed", "Speed"), ("RPM", "RPM"),
                         ("Engine RPM", "RPM"), ("Throttle", "Throttle"),
                         ("Throttle Position", "Throttle")):
        if var not in units:
            continue
        r = by_name[ld_name]
        want = scaled(convert(var, units[var], values(var)), r["dec"], r["size"])
        compare(ld_name, channel(ld_name), want)

    laps = [int(v) for v in values("Lap")]
    if "Lap" in units:
        compare("Lap", channel("Lap"), [clamp(v, 2) for v in laps])
        compare("Lap Number", channel("Lap Number"), [clamp(v, 2) for v in laps])

    if "Lat" in units or "Lon" in units:
        lat, lon = values("Lat"), values("Lon")
        for p in range(n):
            if abs(lat[p]) > 0.0001 or abs(lon[p]) > 0.0001:
                lat[:p] = [lat[p]] * p
                lon[:p] = [lon[p]] * p
                break
        for name, arr in (("Lat", lat), ("Lon", lon)):
            if name in units:
                r = by_name[name]
                compare(name, channel(name), scaled([f32(v) for v in arr], r["dec"], r["size"]))
        for axis, arr in (("Latitude", lat), ("Longitude", lon)):
            for part in ("Degrees", "Minutes", "Minute - fraction"):
                name = f"{axis} {part}"
                got = channel(name)
                want = [gps(arr[min(j, n - 1)], part if part != "Minute - fraction" else "Frac")
                        for j in range(len(got))]
                compare(name, got, want)

    pct = [f32(v) * 100.0 for v in values("LapDistPct")]
    got = channel("Beacon")
    want, lap_markers = beacon(laps, pct, info["session"]["sectorStarts"], len(got))
    compare("Beacon", got, want)

    # The inspector's view of the same file agrees with this reader's.
    listing = json.loads(run(a.dev, "ld-info", ld))
    check(listing["size"] == len(b) and listing["channelCount"] == 365, "ld-info header")
    check([(c["name"], c["dataOffset"], c["count"], c["decimals"]) for c in listing["channels"]] ==
          [(r["name"], r["data"], r["count"], r["dec"]) for r in records], "ld-info channels")

    ldx = os.path.splitext(ld)[0] + ".ldx"
    if check(os.path.exists(ldx), "sidecar written"):
        root = ET.parse(ldx).getroot()
        check(root.tag == "LDXFile" and root.get("Version") == "1.6", "LDX root")
        details = {e.get("Id"): e.get("Value") for e in root.iter() if e.get("Id")}
        total = max(max(laps) + 1, 0) if laps else 1
        check(details.get("Total Laps") == str(total), f"Total Laps {details.get('Total Laps')}")

    print(json.dumps({"frames": n, "records": len(records), "size": len(b),
                      "lapMarkers": len(lap_markers), "failures": failures[:20]}))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
