#!/usr/bin/python3
"""Checks the winget and scoop manifests that scripts/release.sh wrote:

  scripts/check-manifests.py DIST VERSION

Parses every manifest; checks each against the members its schema
requires (winget 1.12.0: the version, installer and defaultLocale
manifests; scoop's app manifest), with the types and fixed values those
members take; checks every version against VERSION, every SHA-256 against
the file in DIST that its address names, the MSI's ProductCode with
msiinfo, and that the paths the manifests name inside the ZIP are there.
Prints one line per manifest; exits 1 on the first fault."""
import glob
import hashlib
import json
import os
import subprocess
import sys
import zipfile

import jsonschema
import yaml

ID = r"^[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}){1,7}$"
SHA = r"^[A-Fa-f0-9]{64}$"
STR = {"type": "string", "minLength": 1}


def winget_schema(kind, required, props):
    return {
        "type": "object",
        "required": ["PackageIdentifier", "PackageVersion", "ManifestType",
                     "ManifestVersion"] + required,
        "properties": {
            "PackageIdentifier": {"type": "string", "pattern": ID,
                                  "maxLength": 128},
            "PackageVersion": {"type": "string", "maxLength": 128},
            "ManifestType": {"const": kind},
            "ManifestVersion": {"const": "1.12.0"},
            **props,
        },
    }


INSTALLER = {
    "type": "object",
    "required": ["Architecture", "InstallerType", "InstallerUrl",
                 "InstallerSha256"],
    "properties": {
        "Architecture": {"enum": ["neutral", "x86", "x64", "arm", "arm64"]},
        "InstallerType": {"enum": ["msix", "msi", "appx", "exe", "zip",
                                   "inno", "nullsoft", "wix", "burn", "pwa",
                                   "portable", "font"]},
        "NestedInstallerType": {"enum": ["msix", "msi", "appx", "exe",
                                         "inno", "nullsoft", "wix", "burn",
                                         "portable", "font"]},
        "NestedInstallerFiles": {
            "type": "array", "maxItems": 1024,
            "items": {"type": "object", "required": ["RelativeFilePath"],
                      "properties": {"RelativeFilePath": STR,
                                     "PortableCommandAlias": STR}},
        },
        "InstallerUrl": {"type": "string", "pattern": "^([Hh][Tt][Tt][Pp][Ss]?)://.+$"},
        "InstallerSha256": {"type": "string", "pattern": SHA},
        "Scope": {"enum": ["user", "machine"]},
        "ProductCode": {"type": "string", "maxLength": 255},
        "UpgradeBehavior": {"enum": ["install", "uninstallPrevious",
                                     "deny"]},
    },
    # A ZIP names what it holds.
    "if": {"properties": {"InstallerType": {"const": "zip"}}},
    "then": {"required": ["NestedInstallerType", "NestedInstallerFiles"]},
}

SCHEMAS = {
    "version": winget_schema("version", ["DefaultLocale"],
                             {"DefaultLocale": STR}),
    "installer": winget_schema("installer", ["Installers"], {
        "Installers": {"type": "array", "minItems": 1, "maxItems": 1024,
                       "items": INSTALLER},
    }),
    "defaultLocale": winget_schema(
        "defaultLocale",
        ["PackageLocale", "Publisher", "PackageName", "License",
         "ShortDescription"],
        {"PackageLocale": STR,
         "Publisher": {"type": "string", "minLength": 2, "maxLength": 256},
         "PackageName": {"type": "string", "minLength": 2, "maxLength": 256},
         "License": {"type": "string", "minLength": 3, "maxLength": 512},
         "ShortDescription": {"type": "string", "minLength": 3,
                              "maxLength": 256}}),
    # Scoop's schema requires only the version and allows no members it
    # does not name; homepage and license are required here as well.
    "scoop": {
        "type": "object",
        "additionalProperties": False,
        "required": ["version", "homepage", "license"],
        "properties": {
            "version": {"type": "string", "pattern": r"^[\w\.\-+_]+$"},
            "description": {"type": "string"},
            "homepage": {"type": "string", "format": "uri"},
            "license": {"anyOf": [{"type": "string"}, {"type": "object"}]},
            "extract_dir": {"type": "string"},
            "bin": {"anyOf": [{"type": "string"}, {"type": "array"}]},
            "architecture": {
                "type": "object",
                "additionalProperties": False,
                "required": ["64bit"],
                "properties": {"64bit": {
                    "type": "object", "required": ["url", "hash"],
                    "additionalProperties": False,
                    "properties": {
                        "url": {"type": "string", "format": "uri"},
                        "hash": {"type": "string",
                                 "pattern": r"^([a-fA-F0-9]{64}|(sha256:)?[a-fA-F0-9]{64})$"},
                    }}},
            },
        },
    },
}


def fail(msg):
    print(f"check-manifests: {msg}", file=sys.stderr)
    sys.exit(1)


def validate(doc, kind, path):
    try:
        jsonschema.validate(doc, SCHEMAS[kind])
    except jsonschema.ValidationError as e:
        fail(f"{path}: {e.message} at {'/'.join(map(str, e.absolute_path))}")


def file_of(dist, url, sha):
    path = os.path.join(dist, url.rsplit("/", 1)[1])
    if not os.path.isfile(path):
        fail(f"{url} names no file in {dist}")
    with open(path, "rb") as f:
        got = hashlib.sha256(f.read()).hexdigest()
    if got.lower() != sha.lower():
        fail(f"{url}: SHA-256 {sha}, the file's is {got}")
    return path


def product_code(msi):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                         capture_output=True, text=True).stdout
    props = dict(line.rstrip("\r").split("\t", 1)
                 for line in out.splitlines()[3:] if "\t" in line)
    return props.get("ProductCode"), props.get("ProductVersion")


def main():
    dist, version = sys.argv[1], sys.argv[2]
    docs = {}
    for path in sorted(glob.glob(os.path.join(dist, "winget", "*.yaml"))):
        with open(path, encoding="utf-8") as f:
            doc = yaml.safe_load(f)
        kind = doc.get("ManifestType")
        if kind not in ("version", "installer", "defaultLocale") or kind in docs:
            fail(f"{path}: ManifestType {kind!r}")
        validate(doc, kind, path)
        if doc["PackageVersion"] != version:
            fail(f"{path}: PackageVersion {doc['PackageVersion']}, not {version}")
        docs[kind] = (path, doc)
    if len(docs) != 3:
        fail(f"winget: {sorted(docs)}, not the three manifests")
    ids = {d["PackageIdentifier"] for _, d in docs.values()}
    if len(ids) != 1:
        fail(f"winget: identifiers differ: {sorted(ids)}")
    if docs["version"][1]["DefaultLocale"] != docs["defaultLocale"][1]["PackageLocale"]:
        fail("winget: DefaultLocale is not the locale manifest's")

    installers = docs["installer"][1]["Installers"]
    by_type = {i["InstallerType"]: i for i in installers}
    if sorted(by_type) != ["wix", "zip"]:
        fail(f"winget: installers {sorted(by_type)}, not zip and wix")
    z = by_type["zip"]
    zip_path = file_of(dist, z["InstallerUrl"], z["InstallerSha256"])
    names = zipfile.ZipFile(zip_path).namelist()
    nested = z["NestedInstallerFiles"]
    if z["NestedInstallerType"] != "portable" or len(nested) != 1 or \
            nested[0].get("PortableCommandAlias") != "kavlin-agent":
        fail("winget: the ZIP is not a portable kavlin-agent")
    inner = nested[0]["RelativeFilePath"].replace("\\", "/")
    if inner not in names:
        fail(f"winget: {inner} is not in the ZIP")
    m = by_type["wix"]
    msi_path = file_of(dist, m["InstallerUrl"], m["InstallerSha256"])
    code, msi_version = product_code(msi_path)
    if m.get("Scope") != "user" or m.get("ProductCode") != code:
        fail(f"winget: the MSI's entry (Scope {m.get('Scope')}, ProductCode "
             f"{m.get('ProductCode')}) is not the package's (user, {code})")
    if msi_version != version:
        fail(f"the MSI's ProductVersion is {msi_version}, not {version}")
    print(f"winget {docs['installer'][1]['PackageIdentifier']} {version}: "
          f"zip {z['InstallerSha256']}, wix {m['InstallerSha256']} "
          f"ProductCode {code}")

    path = os.path.join(dist, "scoop", "kavlin-agent.json")
    with open(path, encoding="utf-8") as f:
        scoop = json.load(f)
    validate(scoop, "scoop", path)
    if scoop["version"] != version:
        fail(f"{path}: version {scoop['version']}, not {version}")
    arch = scoop["architecture"]["64bit"]
    file_of(dist, arch["url"], arch["hash"])
    if os.path.join(dist, arch["url"].rsplit("/", 1)[1]) != zip_path:
        fail(f"{path}: names another file than the ZIP")
    exe = f"{scoop['extract_dir']}/{scoop['bin']}"
    if exe not in names:
        fail(f"{path}: {exe} is not in the ZIP")
    print(f"scoop kavlin-agent {version}: {arch['hash']}, bin {exe}")


main()
