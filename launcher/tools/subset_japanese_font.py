#!/usr/bin/env python3
"""Cuts the Japanese font down to what the launcher can show: kana, CJK
punctuation, the full- and half-width forms (ROM header titles, file and
player names) and every non-ASCII character of the launcher's own texts,
found in the source folders given. The atlas then rasterises a few hundred
glyphs instead of thousands, which keeps the launcher's start quick.

usage: subset_japanese_font.py FONT OUTPUT SOURCE_FOLDER...
"""
import os
import re
import sys

from fontTools import subset

# U+3000-30FF punctuation, hiragana, katakana; U+31F0-31FF small katakana;
# U+FF00-FFEF full- and half-width forms; U+FFFD the replacement character.
BASE_RANGES = [(0x3000, 0x30FF), (0x31F0, 0x31FF), (0xFF00, 0xFFEF), (0xFFFD, 0xFFFD)]
SOURCE_SUFFIXES = (".c", ".cpp", ".h")
# Texts also spell UTF-8 as runs of byte escapes ("\xE2\x80\xA6").
ESCAPE_RUN = re.compile(r"(?:\\x[0-9A-Fa-f]{2})+")


def source_code_points(folders):
    points = set()
    for folder in folders:
        for base, _, names in os.walk(folder):
            for name in names:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                with open(os.path.join(base, name), encoding="utf-8", errors="ignore") as f:
                    text = f.read()
                for run in ESCAPE_RUN.findall(text):
                    text += bytes(int(run[i + 2:i + 4], 16) for i in range(0, len(run), 4)).decode(
                        "utf-8", errors="ignore")
                points.update(ord(c) for c in text if ord(c) > 0x7F)
    return points


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    font, output, folders = argv[0], argv[1], argv[2:]
    points = source_code_points(folders)
    for first, last in BASE_RANGES:
        points.update(range(first, last + 1))
    unicodes = ",".join("U+%04X" % p for p in sorted(points))
    subset.main([font, "--unicodes=" + unicodes, "--output-file=" + output, "--no-hinting",
                 "--layout-features=", "--notdef-outline"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
