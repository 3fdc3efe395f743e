#!/usr/bin/env python3
"""Writes the committed seed corpus of each fuzz target into fuzz/corpus/<target>/.

Each seed is laid out as its target reads its input (see the comment above each target's
LLVMFuzzerTestOneInput): doubles as 8 bytes and ints as 4, least significant byte first, then
the bytes of the text. Rerun after changing a layout; the files are committed as written.
"""

import os
import struct
import sys

DBL_MAX = sys.float_info.max
NAN = float("nan")
INF = float("inf")


def doubles(*values):
    return b"".join(struct.pack("<d", v) for v in values)


def ints(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def stamp(year, month, day, hour, minute, second):
    return ints(year, month, day, hour, minute, second)


WORKED_TIME = stamp(2024, 7, 5, 14, 3, 0)
WIDEST_TIME = stamp(65535, 65535, 65535, 65535, 65535, 65535)

SEEDS = {
    "log_record_fuzzer": {
        "worked-example": doubles(24.5, 51.25) + WORKED_TIME,
        "widest-values": doubles(-DBL_MAX, -DBL_MAX) + WIDEST_TIME,
        "not-numbers": doubles(NAN, -INF) + WORKED_TIME,
        "negative-zero-and-negative-fields": doubles(-0.0, -1e-9) + stamp(-1, -2147483648, 0, 2147483647, -5, 61),
    },
    "status_text_fuzzer": {
        "worked-example": doubles(24.5, 51.25) + WORKED_TIME + b"USBRH-SIM-0001",
        "long-identifier-widest-values": doubles(-DBL_MAX, -DBL_MAX) + WIDEST_TIME + b"i" * 1200,
        "identifier-with-zero": doubles(21.0, 40.0) + WORKED_TIME + b"AB\0CD",
        "identifier-like-the-tail": doubles(NAN, INF) + WORKED_TIME + b"M\ntemp=1 humid=2\n\x83\x65",
    },
    "report_request_fuzzer": {
        "worked-example": doubles(23.5, 41.25) + b"reporthost/cgi-bin/store.cgi",
        "host-only": doubles(-3.75, 88.0) + b"192.0.2.10",
        "scheme-and-port": doubles(23.5, 41.25) + b"http://reporthost:8080/x?id=3",
        "bytes-to-encode": doubles(-DBL_MAX, NAN) + b"reporthost/my file\r\nHost: x\t\x7f/caf\xc3\xa9%20",
    },
    "kept_records_fuzzer": {
        "two-records": b"2024/07/05 14:03:00,24.500000,51.250000\r\n2024/07/05 14:04:00,-3.750000,nan\r\n",
        "damaged": b"junk\r\n2024/07/05 14:03:00,24.5\r\n\0\r\n2024/07/05 14:04:00,1.000000,2.000000",
        "widest": b"65535/65535/65535 65535:65535:65535,-inf,inf\r\n" + b"\r\n" * 12 + b"x\n\r",
    },
    "registry_value_fuzzer": {
        "terminated-string": struct.pack("<I", 1) + b"C:\\log.csv\0",
        "zero-inside": struct.pack("<I", 1) + b"abc\0def\0",
        "at-the-limit": struct.pack("<I", 1) + b"a" * 1024,
        "over-the-limit": struct.pack("<I", 1) + b"c" * 1025,
        "expandable-string": struct.pack("<I", 2) + b"%TEMP%\\log.csv\0",
        "dword": struct.pack("<I", 4) + b"\x01\0\0\0",
    },
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for target, seeds in SEEDS.items():
        folder = os.path.join(here, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as seed:
                seed.write(data)


if __name__ == "__main__":
    main()
