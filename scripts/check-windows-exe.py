#!/usr/bin/python3
"""Reads the version resource and the application manifest of a Windows
program and checks them against the expected version:

  scripts/check-windows-exe.py PROGRAM.exe VERSION

Prints what it read; exits 1 on the first mismatch. The numeric versions
must be VERSION.0, the strings name the program, and the manifest must run
the program as its caller, be long-path aware and name Windows 10/11."""
import sys
import xml.etree.ElementTree as ET

import pefile

WIN10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def fail(msg):
    print(f"{sys.argv[1]}: {msg}", file=sys.stderr)
    sys.exit(1)


def version_strings(pe):
    out = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                lang = table.LangID.decode()
                for k, v in table.entries.items():
                    out[(lang, k.decode())] = v.decode()
    return out


def manifest(pe):
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != 24:
            continue
        for name in t.directory.entries:
            if name.id != 1:
                fail(f"manifest resource {name.id}, not 1")
            for lang in name.directory.entries:
                d = lang.data.struct
                return pe.get_data(d.OffsetToData, d.Size)
    fail("no application manifest (RT_MANIFEST)")


def main():
    path, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        fail("no version resource")
    fixed = pe.VS_FIXEDFILEINFO[0]
    want = [int(p) for p in version.split(".")] + [0]
    for field in ("FileVersion", "ProductVersion"):
        ms = getattr(fixed, field + "MS")
        ls = getattr(fixed, field + "LS")
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        print(f"{field} (numeric): {'.'.join(map(str, got))}")
        if got != want:
            fail(f"numeric {field} {got}, expected {want}")
    strings = version_strings(pe)
    for (lang, k), v in sorted(strings.items()):
        print(f"{lang} {k}: {v}")
    expected = {
        "FileVersion": version + ".0",
        "ProductVersion": version,
        "OriginalFilename": "kavlin-agent.exe",
        "InternalName": "kavlin-agent",
        "ProductName": "kavlin-agent",
    }
    for k, v in expected.items():
        got = strings.get(("040904B0", k), strings.get(("040904b0", k)))
        if got != v:
            fail(f"StringFileInfo {k} is {got!r}, expected {v!r}")
    for k in ("CompanyName", "FileDescription", "LegalCopyright"):
        if not strings.get(("040904B0", k), strings.get(("040904b0", k))):
            fail(f"StringFileInfo {k} missing or empty")

    root = ET.fromstring(manifest(pe))
    level = root.find(f"{ASM3}trustInfo/{ASM3}security/{ASM3}requestedPrivileges/{ASM3}requestedExecutionLevel")
    if level is None or level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
        fail("manifest: requestedExecutionLevel is not asInvoker without uiAccess")
    oses = [e.get("Id") for e in root.iter(f"{COMPAT}supportedOS")]
    if WIN10 not in oses:
        fail(f"manifest: supportedOS {oses} lacks Windows 10/11")
    lpa = root.find(f"{ASM3}application/{ASM3}windowsSettings/{WS2016}longPathAware")
    if lpa is None or lpa.text.strip() != "true":
        fail("manifest: not longPathAware")
    ident = root.find(f"{ASM1}assemblyIdentity")
    if ident is None or ident.get("version") != version + ".0":
        fail("manifest: assemblyIdentity version differs")
    print(f"manifest: asInvoker, uiAccess false, supportedOS {' '.join(oses)}, longPathAware true")


main()
