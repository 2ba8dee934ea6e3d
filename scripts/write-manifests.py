#!/usr/bin/python3
"""Writes the winget and scoop manifests of a release from the files built:

  scripts/write-manifests.py DIST VERSION

DIST holds kavlin-agent-VERSION-windows-x64.zip and .msi; the manifests go
to DIST/winget/ (version 1.12.0, three files: version, installer and
default locale) and DIST/scoop/kavlin-agent.json. The environment gives the
settings: KAVLIN_WINGET_ID, KAVLIN_PUBLISHER, KAVLIN_DESCRIPTION,
KAVLIN_HOMEPAGE, KAVLIN_LICENSE and KAVLIN_DOWNLOAD_URL (the folder the
files are published in)."""
import hashlib
import json
import os
import subprocess
import sys

import yaml

MANIFEST_VERSION = "1.12.0"
SCHEMA = "https://aka.ms/winget-manifest.{}.1.12.0.schema.json"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def product_code(msi):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        key, _, value = line.rstrip("\r").partition("\t")
        if key == "ProductCode":
            return value
    sys.exit(f"write-manifests: no ProductCode in {msi}")


def write_yaml(path, kind, doc):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(f"# yaml-language-server: $schema={SCHEMA.format(kind)}\n")
        yaml.safe_dump(doc, f, sort_keys=False, allow_unicode=True,
                       default_flow_style=False)


def main():
    dist, version = sys.argv[1], sys.argv[2]
    env = os.environ
    ident = env["KAVLIN_WINGET_ID"]
    base = env["KAVLIN_DOWNLOAD_URL"].rstrip("/")
    name = f"kavlin-agent-{version}-windows-x64"
    zip_path = os.path.join(dist, name + ".zip")
    msi_path = os.path.join(dist, name + ".msi")
    common = {"PackageIdentifier": ident, "PackageVersion": version}

    winget = os.path.join(dist, "winget")
    os.makedirs(winget, exist_ok=True)
    write_yaml(os.path.join(winget, f"{ident}.yaml"), "version", {
        **common,
        "DefaultLocale": "en-US",
        "ManifestType": "version",
        "ManifestVersion": MANIFEST_VERSION,
    })
    write_yaml(os.path.join(winget, f"{ident}.installer.yaml"), "installer", {
        **common,
        "Installers": [
            {
                "Architecture": "x64",
                "InstallerType": "zip",
                "NestedInstallerType": "portable",
                "NestedInstallerFiles": [{
                    "RelativeFilePath": f"{name}\\kavlin-agent.exe",
                    "PortableCommandAlias": "kavlin-agent",
                }],
                "InstallerUrl": f"{base}/{name}.zip",
                "InstallerSha256": sha256(zip_path).upper(),
            },
            {
                "Architecture": "x64",
                "InstallerType": "wix",
                "Scope": "user",
                "InstallerUrl": f"{base}/{name}.msi",
                "InstallerSha256": sha256(msi_path).upper(),
                "ProductCode": product_code(msi_path),
                "UpgradeBehavior": "install",
            },
        ],
        "Commands": ["kavlin-agent"],
        "ManifestType": "installer",
        "ManifestVersion": MANIFEST_VERSION,
    })
    write_yaml(os.path.join(winget, f"{ident}.locale.en-US.yaml"),
               "defaultLocale", {
        **common,
        "PackageLocale": "en-US",
        "Publisher": env["KAVLIN_PUBLISHER"],
        "PackageName": "kavlin-agent",
        "PackageUrl": env["KAVLIN_HOMEPAGE"],
        "License": env["KAVLIN_LICENSE"],
        "ShortDescription": env["KAVLIN_DESCRIPTION"],
        "Moniker": "kavlin-agent",
        "ManifestType": "defaultLocale",
        "ManifestVersion": MANIFEST_VERSION,
    })

    scoop = os.path.join(dist, "scoop")
    os.makedirs(scoop, exist_ok=True)
    with open(os.path.join(scoop, "kavlin-agent.json"), "w",
              encoding="utf-8", newline="\n") as f:
        json.dump({
            "version": version,
            "description": env["KAVLIN_DESCRIPTION"],
            "homepage": env["KAVLIN_HOMEPAGE"],
            "license": env["KAVLIN_LICENSE"],
            "architecture": {"64bit": {
                "url": f"{base}/{name}.zip",
                "hash": sha256(zip_path),
            }},
            "extract_dir": name,
            "bin": "kavlin-agent.exe",
        }, f, indent=4)
        f.write("\n")


main()
