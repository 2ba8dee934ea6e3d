#!/usr/bin/python3
"""Builds the per-user Windows Installer package of the Windows program.

  scripts/build-msi.py --out FILE.msi --version X.Y.Z --publisher TEXT
      --url URL --description TEXT PROGRAM.exe MANUAL.txt README.md

The package installs the three files into
%LocalAppData%\\Programs\\kavlin-agent\\ without administrator rights, appends
that folder to the user's PATH (and takes it off again on removal), replaces
an older version (major upgrade) and refuses a newer one.

It is written with msitools' msibuild from tables made here, with the files
in one embedded cabinet (MSZIP) that this script writes itself. The
UpgradeCode never changes; the ProductCode is a name-based UUID of the
version, so a manifest can name it, and the package code one of the version
and the cabinet, so two different packages never share it. msibuild stamps
the current time into the file, so it runs under faketime at
SOURCE_DATE_EPOCH: the same inputs give the same bytes.

--print-product-code prints the ProductCode of --version and exits."""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

UPGRADE_CODE = uuid.UUID("3dd59e01-3284-41db-af1b-3c519bec4478")


def guid(name):
    return "{" + str(uuid.uuid5(UPGRADE_CODE, name)).upper() + "}"


def product_code(version):
    return guid("ProductCode " + version)


# ---- The cabinet ------------------------------------------------------------
def dos_time(epoch):
    # A cabinet's times start in 1980.
    t = time.gmtime(max(epoch, 315532800))
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    clock = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    return date, clock


def block_checksum(data, seed):
    n = len(data) // 4
    csum = seed
    for (word,) in struct.iter_unpack("<I", data[:n * 4]):
        csum ^= word
    tail = 0
    for byte in data[n * 4:]:
        tail = (tail << 8) | byte
    return csum ^ tail


def cabinet(files, epoch):
    """files: (name in the cabinet, bytes). One folder, MSZIP, each block of
    at most 32 KiB compressed on its own (the format allows a block to
    refer back to the one before; none here does)."""
    data = b"".join(body for _, body in files)
    blocks = []
    for i in range(0, max(len(data), 1), 32768):
        chunk = data[i:i + 32768]
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = b"CK" + c.compress(chunk) + c.flush()
        sizes = struct.pack("<HH", len(packed), len(chunk))
        csum = block_checksum(sizes, block_checksum(packed, 0))
        blocks.append(struct.pack("<I", csum) + sizes + packed)
    date, clock = dos_time(epoch)
    entries = b""
    offset = 0
    for name, body in files:
        entries += struct.pack("<IIHHHH", len(body), offset, 0, date, clock,
                               0x20) + name.encode("ascii") + b"\0"
        offset += len(body)
    header_size, folder_size = 36, 8
    files_at = header_size + folder_size
    data_at = files_at + len(entries)
    total = data_at + sum(len(b) for b in blocks)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, files_at, 0,
                         3, 1, 1, len(files), 0, 0, 0)
    folder = struct.pack("<IHH", data_at, len(blocks), 1)
    return header + folder + entries + b"".join(blocks)


# ---- The tables ---------------------------------------------------------------
def idt(name, columns, types, keys, rows):
    lines = ["\t".join(columns), "\t".join(types), "\t".join([name] + keys)]
    for row in rows:
        lines.append("\t".join("" if v is None else str(v) for v in row))
    return name, "\r\n".join(lines) + "\r\n"


def tables(a, files):
    v = a.version
    program = "Program"
    tbl = []
    tbl.append(idt("Property", ["Property", "Value"], ["s72", "l0"],
                   ["Property"], [
        ("ProductCode", product_code(v)),
        ("ProductName", "kavlin-agent"),
        ("ProductVersion", v),
        ("ProductLanguage", "1033"),
        ("Manufacturer", a.publisher),
        ("UpgradeCode", "{" + str(UPGRADE_CODE).upper() + "}"),
        ("ARPURLINFOABOUT", a.url),
        ("ARPCOMMENTS", a.description),
        ("ARPNOMODIFY", "1"),
        ("SecureCustomProperties", "UPGRADEFOUND;NEWERFOUND"),
    ]))
    tbl.append(idt("Directory", ["Directory", "Directory_Parent", "DefaultDir"],
                   ["s72", "S72", "l255"], ["Directory"], [
        ("TARGETDIR", None, "SourceDir"),
        ("LocalAppDataFolder", "TARGETDIR", "."),
        ("ProgramsFolder", "LocalAppDataFolder", "Programs"),
        ("INSTALLDIR", "ProgramsFolder", "KAVLIN~1|kavlin-agent"),
    ]))
    # 256: a 64-bit component. Its key path is the program.
    tbl.append(idt("Component",
                   ["Component", "ComponentId", "Directory_", "Attributes",
                    "Condition", "KeyPath"],
                   ["s72", "S38", "s72", "i2", "S255", "S72"], ["Component"], [
        (program, guid("Component Program"), "INSTALLDIR", 256, None,
         files[0][0]),
    ]))
    tbl.append(idt("Feature",
                   ["Feature", "Feature_Parent", "Title", "Description",
                    "Display", "Level", "Directory_", "Attributes"],
                   ["s38", "S38", "L64", "L255", "I2", "i2", "S72", "i2"],
                   ["Feature"], [
        ("Complete", None, "kavlin-agent", a.description, 1, 1, "INSTALLDIR",
         0),
    ]))
    tbl.append(idt("FeatureComponents", ["Feature_", "Component_"],
                   ["s38", "s72"], ["Feature_", "Component_"],
                   [("Complete", program)]))
    rows = []
    for seq, (key, long_name, short_name, body, version) in enumerate(files, 1):
        name = long_name if short_name is None else f"{short_name}|{long_name}"
        rows.append((key, program, name, len(body), version,
                     "1033" if version else None, 16384, seq))
    tbl.append(idt("File",
                   ["File", "Component_", "FileName", "FileSize", "Version",
                    "Language", "Attributes", "Sequence"],
                   ["s72", "s72", "l255", "i4", "S72", "S20", "I2", "i2"],
                   ["File"], rows))
    tbl.append(idt("RemoveFile",
                   ["FileKey", "Component_", "FileName", "DirProperty",
                    "InstallMode"],
                   ["s72", "s72", "L255", "s72", "i2"], ["FileKey"],
                   [("RemoveInstallDir", program, None, "INSTALLDIR", 2)]))
    tbl.append(idt("Media",
                   ["DiskId", "LastSequence", "DiskPrompt", "Cabinet",
                    "VolumeLabel", "Source"],
                   ["i2", "i4", "L64", "S255", "S32", "S72"], ["DiskId"],
                   [(1, len(files), None, "#product.cab", None, None)]))
    # "=-": set at installation, removed at removal; "[~];" first: appended
    # to the user's PATH, whose other entries stay.
    tbl.append(idt("Environment",
                   ["Environment", "Name", "Value", "Component_"],
                   ["s72", "l255", "L255", "s72"], ["Environment"],
                   [("PathEntry", "=-PATH", "[~];[INSTALLDIR]", program)]))
    # Any older version is removed first; a newer one is only detected,
    # and stops the installation.
    uc = "{" + str(UPGRADE_CODE).upper() + "}"
    tbl.append(idt("Upgrade",
                   ["UpgradeCode", "VersionMin", "VersionMax", "Language",
                    "Attributes", "Remove", "ActionProperty"],
                   ["s38", "S20", "S20", "S255", "i4", "S255", "s72"],
                   ["UpgradeCode", "VersionMin", "VersionMax", "Language",
                    "Attributes"], [
        (uc, None, v, None, 1, None, "UPGRADEFOUND"),
        (uc, v, None, None, 2, None, "NEWERFOUND"),
    ]))
    tbl.append(idt("CustomAction", ["Action", "Type", "Source", "Target"],
                   ["s72", "i2", "S72", "S255"], ["Action"], [
        ("RefuseDowngrade", 19, None,
         "A newer version of kavlin-agent is already installed. Remove it "
         "first to install this older version."),
    ]))
    tbl.append(idt("InstallUISequence", ["Action", "Condition", "Sequence"],
                   ["s72", "S255", "I2"], ["Action"], [
        ("FindRelatedProducts", None, 200),
        ("RefuseDowngrade", "NEWERFOUND", 210),
        ("CostInitialize", None, 800),
        ("FileCost", None, 900),
        ("CostFinalize", None, 1000),
        ("ExecuteAction", None, 1300),
    ]))
    tbl.append(idt("InstallExecuteSequence", ["Action", "Condition", "Sequence"],
                   ["s72", "S255", "I2"], ["Action"], [
        ("FindRelatedProducts", None, 200),
        ("RefuseDowngrade", "NEWERFOUND", 210),
        ("CostInitialize", None, 800),
        ("FileCost", None, 900),
        ("CostFinalize", None, 1000),
        ("MigrateFeatureStates", None, 1200),
        ("InstallValidate", None, 1400),
        ("RemoveExistingProducts", None, 1410),
        ("InstallInitialize", None, 1500),
        ("ProcessComponents", None, 1600),
        ("UnpublishFeatures", None, 1800),
        ("RemoveEnvironmentStrings", None, 3300),
        ("RemoveFiles", None, 3500),
        ("RemoveFolders", None, 3600),
        ("CreateFolders", None, 3700),
        ("InstallFiles", None, 4000),
        ("WriteEnvironmentStrings", None, 5200),
        ("RegisterUser", None, 6000),
        ("RegisterProduct", None, 6100),
        ("PublishFeatures", None, 6300),
        ("PublishProduct", None, 6400),
        ("InstallFinalize", None, 6600),
    ]))
    return tbl


# ---- The summary information's Word Count -------------------------------------
def set_word_count(path, value):
    """msibuild writes Word Count 0; this package needs 10: compressed files
    (2) and no elevation (8), so that Windows installs it for the user
    without asking for an administrator. The property is a 32-bit integer
    in the "\\5SummaryInformation" stream of the compound file, overwritten
    in place."""
    with open(path, "r+b") as f:
        buf = bytearray(f.read())
        ssz = 1 << struct.unpack_from("<H", buf, 0x1E)[0]
        msz = 1 << struct.unpack_from("<H", buf, 0x20)[0]
        dir_start, = struct.unpack_from("<I", buf, 0x30)
        cutoff, minifat_start = struct.unpack_from("<II", buf, 0x38)
        difat = [s for s in struct.unpack_from("<109I", buf, 0x4C)
                 if s < 0xFFFFFFFA]
        if struct.unpack_from("<I", buf, 0x48)[0] != 0:
            raise SystemExit("build-msi: compound file too large to patch")

        def sector(n):
            return (n + 1) * ssz

        fat = []
        for s in difat:
            fat += struct.unpack_from(f"<{ssz // 4}I", buf, sector(s))

        def chain(start, table):
            out = []
            while start < 0xFFFFFFFA:
                out.append(start)
                start = table[start]
            return out

        minifat = []
        for s in chain(minifat_start, fat):
            minifat += struct.unpack_from(f"<{ssz // 4}I", buf, sector(s))
        entries = []
        for s in chain(dir_start, fat):
            for i in range(ssz // 128):
                entries.append(sector(s) + i * 128)
        root_start, = struct.unpack_from("<I", buf, entries[0] + 0x74)
        ministream = chain(root_start, fat)
        want = "\x05SummaryInformation"
        for e in entries:
            n, = struct.unpack_from("<H", buf, e + 0x40)
            if buf[e:e + n].decode("utf-16-le").rstrip("\0") == want:
                start, size = struct.unpack_from("<II", buf, e + 0x74)
                break
        else:
            raise SystemExit("build-msi: no summary information")
        if size < cutoff:
            offsets = []
            for m in chain(start, minifat):
                pos = m * msz
                base = sector(ministream[pos // ssz]) + pos % ssz
                offsets += range(base, base + msz)
        else:
            offsets = []
            for s in chain(start, fat):
                offsets += range(sector(s), sector(s) + ssz)
        stream = bytes(buf[o] for o in offsets[:size])
        section, = struct.unpack_from("<I", stream, 0x2C)
        count, = struct.unpack_from("<I", stream, section + 4)
        for i in range(count):
            pid, off = struct.unpack_from("<II", stream, section + 8 + 8 * i)
            if pid == 15:
                at = section + off
                if struct.unpack_from("<I", stream, at)[0] != 3:
                    raise SystemExit("build-msi: Word Count is not VT_I4")
                for k, byte in enumerate(struct.pack("<i", value)):
                    buf[offsets[at + 4 + k]] = byte
                break
        else:
            raise SystemExit("build-msi: no Word Count property")
        f.seek(0)
        f.write(buf)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out")
    p.add_argument("--version", required=True)
    p.add_argument("--publisher", default="")
    p.add_argument("--url", default="")
    p.add_argument("--description", default="")
    p.add_argument("--print-product-code", action="store_true")
    p.add_argument("files", nargs="*")
    a = p.parse_args()
    if a.print_product_code:
        print(product_code(a.version))
        return
    if len(a.files) != 3 or not a.out:
        p.error("--out and three files (program, manual, README) are needed")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    if not epoch:
        p.error("SOURCE_DATE_EPOCH is not set")
    exe, manual, readme = (open(f, "rb").read() for f in a.files)
    files = [
        ("ProgramExe", "kavlin-agent.exe", "KAVLIN~1.EXE", exe,
         a.version + ".0"),
        ("ManualTxt", "kavlin-agent.txt", "KAVLIN~1.TXT", manual, None),
        ("ReadmeMd", "README.md", None, readme, None),
    ]
    cab = cabinet([(k, body) for k, _, _, body, _ in files], epoch)
    package = guid("Package " + a.version + " " +
                   hashlib.sha256(cab).hexdigest())
    out = os.path.abspath(a.out)
    if os.path.exists(out):
        os.remove(out)
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for name, text in tables(a, files):
            with open(os.path.join(tmp, name + ".idt"), "w",
                      encoding="utf-8", newline="") as f:
                f.write(text)
            names.append(name + ".idt")
        with open(os.path.join(tmp, "product.cab"), "wb") as f:
            f.write(cab)
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
        env = dict(os.environ, TZ="UTC", FAKETIME_DONT_RESET="1")
        # msibuild reads -s with all four values only as its last option.
        for args in (["-i", *names, "-a", "product.cab", "product.cab"],
                     ["-s", "kavlin-agent", a.publisher, "x64;1033", package]):
            subprocess.run(["faketime", "-f", stamp, "msibuild", out, *args],
                           cwd=tmp, env=env, check=True)
    set_word_count(out, 10)


main()
