#!/usr/bin/env python3
"""zip-tree.py OUT.zip DIR NAME: packs DIR/NAME into OUT.zip so that the
same tree always gives the same bytes: members sorted, every time set to
SOURCE_DATE_EPOCH (not before 1980, which ZIP cannot hold), Unix modes 0755
for directories and programs and 0644 for other files, Deflate level 9."""
import os
import sys
import time
import zipfile


def main():
    out, base, name = sys.argv[1:4]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    paths = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(base, name)):
        rel = os.path.relpath(dirpath, base)
        paths.append((rel + "/", True))
        paths.extend((os.path.join(rel, f), False) for f in filenames)
    with zipfile.ZipFile(out, "w") as z:
        for arc, is_dir in sorted(paths):
            info = zipfile.ZipInfo(arc.replace(os.sep, "/"), stamp)
            info.create_system = 3
            full = os.path.join(base, arc)
            program = is_dir or os.access(full, os.X_OK) or arc.endswith(".exe")
            info.external_attr = ((0o40000 if is_dir else 0o100000) |
                                  (0o755 if program else 0o644)) << 16
            if is_dir:
                info.external_attr |= 0x10  # MS-DOS directory flag
                z.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(full, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
