#!/usr/bin/env python3
"""Writes and checks the winget manifest set of a TollivoSetup.exe release:
the version, installer and default-locale manifests (schema 1.6.0) that a
catalogue (the community repository or a private source) takes.

Usage:
  tollivo_winget.py write --installer TollivoSetup.exe --url URL --version A.B.C.D
                          [--publisher NAME] [--identifier ID] [--home URL] OUTPUT
  tollivo_winget.py check FOLDER      checks a manifest set; exit 1 naming each fault

The installer is run by winget with the switches below, which the installer
reads as its whole command tail:
  silent, silent with progress   -silent
  --location FOLDER              -silent "FOLDER"  (winget appends the location
                                 switch after the silent one, so that switch is
                                 the quoted folder alone)
Exit codes 3 (an installation error, the log says which) and 4 (another
installer instance is running) are declared; 0 is success.

`check` holds a set to the rules of the manifest schema that matter here
(the required fields of each manifest, their types, patterns and allowed
values) and to what this product needs (the switches, the return codes, the
product code). It needs PyYAML (Debian's python3-yaml) and nothing online.
"""
import argparse
import hashlib
import os
import re
import sys

MANIFEST_VERSION = "1.6.0"
IDENTIFIER = "TollivoGames.TollivoManager"
PRODUCT_CODE = "TollivoManager"
DISPLAY_NAME = "托利沃游戏管家"
SILENT = "-silent"
LOCATION = '"<INSTALLPATH>"'
RETURN_CODES = ((3, "contactSupport"), (4, "installInProgress"))
SYSTEM_PYTHON = "/usr/bin/python3"


def yaml_module():
    """yaml. Debian installs python3-yaml for the system's interpreter; when
    this one lacks it, the tool runs again under the system's interpreter."""
    try:
        import yaml
        return yaml
    except ImportError:
        pass
    if (os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)
            and os.access(SYSTEM_PYTHON, os.X_OK) and not os.environ.get("TOLLIVO_WINGET_SYSTEM_PYTHON")):
        os.environ["TOLLIVO_WINGET_SYSTEM_PYTHON"] = "1"
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    raise SystemExit("PyYAML not found (apt-get install python3-yaml)")


def quoted(text):
    """A YAML double-quoted scalar (JSON's string form is one)."""
    import json
    return json.dumps(text, ensure_ascii=False)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest().upper()


def manifests(identifier, version, url, sha256, publisher, home):
    head = "# Made by tools/pack/tollivo_winget.py\n"
    common = "PackageIdentifier: %s\nPackageVersion: %s\n" % (quoted(identifier), quoted(version))
    tail = "ManifestVersion: %s\n" % MANIFEST_VERSION
    version_manifest = (head + common + "DefaultLocale: en-US\nManifestType: version\n" + tail)
    codes = "".join("  - InstallerReturnCode: %d\n    ReturnResponse: %s\n" % (code, response)
                    for code, response in RETURN_CODES)
    installer_manifest = (
        head + common +
        "InstallerType: exe\n"
        "Scope: machine\n"
        "ElevationRequirement: elevatesSelf\n"
        "InstallModes:\n  - interactive\n  - silent\n  - silentWithProgress\n"
        "InstallerSwitches:\n"
        "  Silent: %s\n  SilentWithProgress: %s\n  InstallLocation: %s\n"
        "ExpectedReturnCodes:\n%s"
        "UpgradeBehavior: install\n"
        "ProductCode: %s\n"
        "AppsAndFeaturesEntries:\n"
        "  - DisplayName: %s\n    Publisher: %s\n    DisplayVersion: %s\n    ProductCode: %s\n"
        "Installers:\n"
        "  - Architecture: x86\n    InstallerUrl: %s\n    InstallerSha256: %s\n"
        "ManifestType: installer\n" % (
            quoted(SILENT), quoted(SILENT), quoted(LOCATION), codes, quoted(PRODUCT_CODE),
            quoted(DISPLAY_NAME), quoted(publisher), quoted(version), quoted(PRODUCT_CODE),
            quoted(url), sha256) + tail)
    locale_manifest = (
        head + common +
        "PackageLocale: en-US\n"
        "Publisher: %s\n"
        "PublisherUrl: %s\n"
        "PackageName: Tollivo Manager\n"
        "License: Proprietary\n"
        "ShortDescription: %s\n"
        "ManifestType: defaultLocale\n" % (
            quoted(publisher), quoted(home),
            quoted("Desktop game manager client (%s)" % DISPLAY_NAME)) + tail)
    return {
        identifier + ".yaml": version_manifest,
        identifier + ".installer.yaml": installer_manifest,
        identifier + ".locale.en-US.yaml": locale_manifest,
    }


def write(args):
    if not re.fullmatch(r"\d{1,5}\.\d{1,5}\.\d{1,5}\.\d{1,5}", args.version):
        raise SystemExit("bad version (want a.b.c.d): " + args.version)
    if not os.path.isfile(args.installer):
        raise SystemExit("no installer: " + args.installer)
    files = manifests(args.identifier, args.version, args.url, sha256_of(args.installer),
                      args.publisher, args.home)
    os.makedirs(args.output, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(args.output, name), "w", encoding="utf-8") as f:
            f.write(text)
    faults = check(args.output)
    if faults:
        raise SystemExit("\n".join(faults))
    print("%s: winget manifests of %s %s" % (args.output, args.identifier, args.version))
    return 0


# --- the schema's rules (manifest schema 1.6.0), as far as this set uses it --

IDENTIFIER_RE = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
VERSION_RE = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
MANIFEST_VERSION_RE = r'^(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])(\.(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])){2}$'
LOCALE_RE = r'^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$'
URL_RE = r'^([Hh][Tt][Tt][Pp][Ss]?)://.+$'
SHA256_RE = r'^[A-Fa-f0-9]{64}$'
ARCHITECTURES = {"x86", "x64", "arm", "arm64", "neutral"}
INSTALLER_TYPES = {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa",
                   "portable"}
INSTALL_MODES = {"interactive", "silent", "silentWithProgress"}
RETURN_RESPONSES = {
    "packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
    "custom"}
SWITCHES = {"Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade",
            "Custom", "Repair"}
REQUIRED = {
    "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                "ManifestVersion"],
    "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                  "ManifestVersion"],
    "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher",
                      "PackageName", "License", "ShortDescription", "ManifestType",
                      "ManifestVersion"],
}
# Length limits of the schema's string fields used here.
MAX_LENGTH = {"PackageVersion": 128, "Publisher": 256, "PackageName": 256, "License": 512,
              "ShortDescription": 256, "InstallerUrl": 2048, "ProductCode": 255,
              "Silent": 512, "SilentWithProgress": 512, "InstallLocation": 2048}


def check_string(faults, where, name, value, pattern=None):
    if not isinstance(value, str) or not value:
        faults.append("%s: %s must be a non-empty string" % (where, name))
        return
    if name in MAX_LENGTH and len(value) > MAX_LENGTH[name]:
        faults.append("%s: %s longer than %d" % (where, name, MAX_LENGTH[name]))
    if pattern and not re.match(pattern, value):
        faults.append("%s: %s %r does not match the schema's pattern" % (where, name, value))


def check_installer(faults, where, item):
    if not isinstance(item, dict):
        faults.append(where + ": an installer must be a mapping")
        return
    for name in ("Architecture", "InstallerUrl", "InstallerSha256"):
        if name not in item:
            faults.append("%s: %s missing" % (where, name))
    if "Architecture" in item and item["Architecture"] not in ARCHITECTURES:
        faults.append("%s: Architecture %r not one of the schema's" % (where, item["Architecture"]))
    if "InstallerUrl" in item:
        check_string(faults, where, "InstallerUrl", item["InstallerUrl"], URL_RE)
    if "InstallerSha256" in item:
        check_string(faults, where, "InstallerSha256", item["InstallerSha256"], SHA256_RE)


def check(folder):
    """Faults of the manifest set in folder (an empty list when it holds)."""
    yaml = yaml_module()
    faults = []
    docs = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".yaml"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            try:
                doc = yaml.safe_load(f)
            except yaml.YAMLError as e:
                faults.append("%s: not YAML (%s)" % (name, e))
                continue
        if not isinstance(doc, dict):
            faults.append(name + ": not a mapping")
            continue
        kind = doc.get("ManifestType")
        if kind not in REQUIRED:
            faults.append("%s: ManifestType %r not version, installer or defaultLocale" % (name, kind))
            continue
        if kind in docs:
            faults.append("%s: a second %s manifest" % (name, kind))
        docs[kind] = (name, doc)
        for field in REQUIRED[kind]:
            if field not in doc:
                faults.append("%s: %s missing" % (name, field))
        check_string(faults, name, "PackageIdentifier", doc.get("PackageIdentifier"), IDENTIFIER_RE)
        check_string(faults, name, "PackageVersion", doc.get("PackageVersion"), VERSION_RE)
        check_string(faults, name, "ManifestVersion", doc.get("ManifestVersion"), MANIFEST_VERSION_RE)
        if kind == "version":
            check_string(faults, name, "DefaultLocale", doc.get("DefaultLocale"), LOCALE_RE)
        elif kind == "defaultLocale":
            check_string(faults, name, "PackageLocale", doc.get("PackageLocale"), LOCALE_RE)
            for field in ("Publisher", "PackageName", "License", "ShortDescription"):
                check_string(faults, name, field, doc.get(field))
        else:
            check_installer_manifest(faults, name, doc)
    for kind in REQUIRED:
        if kind not in docs:
            faults.append("no %s manifest" % kind)
    if len(docs) == 3:
        ids = {doc.get("PackageIdentifier") for _, doc in docs.values()}
        versions = {doc.get("PackageVersion") for _, doc in docs.values()}
        if len(ids) != 1 or len(versions) != 1:
            faults.append("the manifests name different packages or versions: %s %s" % (ids, versions))
        if docs["version"][1].get("DefaultLocale") != docs["defaultLocale"][1].get("PackageLocale"):
            faults.append("DefaultLocale differs from the locale manifest's PackageLocale")
        # winget-pkgs file names: <identifier>.yaml, .installer.yaml, .locale.<locale>.yaml
        identifier = docs["version"][1].get("PackageIdentifier")
        expected = {"version": "%s.yaml" % identifier, "installer": "%s.installer.yaml" % identifier,
                    "defaultLocale": "%s.locale.%s.yaml" % (identifier,
                                                            docs["defaultLocale"][1].get("PackageLocale"))}
        for kind, (name, _) in docs.items():
            if name != expected[kind]:
                faults.append("%s: should be named %s" % (name, expected[kind]))
    return faults


def check_installer_manifest(faults, name, doc):
    installers = doc.get("Installers")
    if not isinstance(installers, list) or not installers:
        faults.append(name + ": Installers must be a non-empty list")
        installers = []
    for i, item in enumerate(installers):
        check_installer(faults, "%s: Installers[%d]" % (name, i), item)
    if doc.get("InstallerType") not in INSTALLER_TYPES:
        faults.append("%s: InstallerType %r not one of the schema's" % (name, doc.get("InstallerType")))
    if doc.get("Scope", "machine") not in ("user", "machine"):
        faults.append("%s: Scope %r" % (name, doc.get("Scope")))
    modes = doc.get("InstallModes", [])
    if not isinstance(modes, list) or any(m not in INSTALL_MODES for m in modes):
        faults.append("%s: InstallModes %r" % (name, modes))
    switches = doc.get("InstallerSwitches")
    if not isinstance(switches, dict):
        faults.append(name + ": InstallerSwitches missing")
        switches = {}
    for key, value in switches.items():
        if key not in SWITCHES:
            faults.append("%s: InstallerSwitches.%s is not a switch of the schema" % (name, key))
        check_string(faults, name, key, value)
    # What this installer needs: its whole command tail is compared, so the
    # silent switch is exactly -silent and the location switch, which winget
    # appends after it with one space, is the folder alone; nothing else.
    for key, value in (("Silent", SILENT), ("SilentWithProgress", SILENT),
                       ("InstallLocation", LOCATION)):
        if switches.get(key) != value:
            faults.append("%s: InstallerSwitches.%s must be %r" % (name, key, value))
    for key in ("Custom", "Log", "Interactive", "Upgrade"):
        if key in switches:
            faults.append("%s: InstallerSwitches.%s would change the installer's command tail" % (name, key))
    codes = doc.get("ExpectedReturnCodes")
    if not isinstance(codes, list):
        faults.append(name + ": ExpectedReturnCodes missing")
        codes = []
    seen = {}
    for item in codes:
        if not isinstance(item, dict) or not isinstance(item.get("InstallerReturnCode"), int) \
                or item.get("InstallerReturnCode") == 0:
            faults.append("%s: ExpectedReturnCodes entry %r needs a non-zero integer code" % (name, item))
            continue
        if item.get("ReturnResponse") not in RETURN_RESPONSES:
            faults.append("%s: ReturnResponse %r not one of the schema's" % (name, item.get("ReturnResponse")))
        seen[item["InstallerReturnCode"]] = item.get("ReturnResponse")
    for code, response in RETURN_CODES:
        if seen.get(code) != response:
            faults.append("%s: exit code %d must be declared as %s" % (name, code, response))
    check_string(faults, name, "ProductCode", doc.get("ProductCode"))
    if doc.get("ProductCode") != PRODUCT_CODE:
        faults.append("%s: ProductCode must be %s (the Uninstall entry's key)" % (name, PRODUCT_CODE))


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    p = argparse.ArgumentParser(description="winget manifests of a TollivoSetup.exe release")
    sub = p.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write", help="write the manifest set into OUTPUT")
    w.add_argument("--installer", required=True, help="the signed TollivoSetup.exe of the release")
    w.add_argument("--url", required=True, help="https URL the installer is downloaded from")
    w.add_argument("--version", required=True, help="the release's version a.b.c.d")
    w.add_argument("--publisher", default="Tollivo Games")
    w.add_argument("--identifier", default=IDENTIFIER)
    w.add_argument("--home", default="https://tollivo.invalid/")
    w.add_argument("output")
    c = sub.add_parser("check", help="check a manifest set")
    c.add_argument("folder")
    a = p.parse_args(argv)
    if a.command == "write":
        return write(a)
    faults = check(a.folder)
    for fault in faults:
        print(fault)
    if not faults:
        print("%s: manifest set holds" % a.folder)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
