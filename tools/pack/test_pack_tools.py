#!/usr/bin/env python3
"""Unit tests of the publisher's tools: releases (delta names, the order of
publishing, never emptying the live folder, pruning), signatures (several
per file, the previous release's kept, the terms inside the signed bytes)
and the winget manifest check. Needs xdelta3, xz, PyNaCl and PyYAML (Debian).
"""
import json
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tollivo_pack  # noqa: E402
import tollivo_winget  # noqa: E402
import nacl.signing  # noqa: E402
import nacl.exceptions  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def signatures(path):
    data = read(path)
    assert len(data) % 64 == 0, len(data)
    return [data[i:i + 64] for i in range(0, len(data), 64)]


def verifies(key, document, sig):
    try:
        key.verify_key.verify(document, sig)
        return True
    except nacl.exceptions.BadSignatureError:
        return False


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="packtest-")
        self.src = os.path.join(self.dir, "src")
        self.out = os.path.join(self.dir, "out")
        write(os.path.join(self.src, "Bin", "App.exe"), b"app one" * 100)
        write(os.path.join(self.src, "data", "same1.txt"), b"same content\n")
        write(os.path.join(self.src, "data", "same2.txt"), b"same content\n")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def pack(self, version, **kw):
        with mock.patch("sys.stdout"):
            doc, spec = tollivo_pack.pack(self.src, version, self.out, **kw)
        return spec

    @staticmethod
    def names(spec):
        return {k: v["deltas"][0]["name"] for k, v in spec["files"].items()}


class DeltaNames(Folder):
    def test_a_name_stands_for_one_content(self):
        first = self.names(self.pack("1.0.0.0"))
        # Every name is the SHA-256 of the key, a zero byte and the delta.
        for rel, name in first.items():
            self.assertRegex(name, r"^[0-9a-f]{64}\.nil\.xz$")
            self.assertEqual(name, tollivo_pack.delta_name(rel.lower(), os.path.join(self.out, name)))
        # Equal content under two paths: two deltas (one per file).
        self.assertNotEqual(first["data/same1.txt"], first["data/same2.txt"])
        write(os.path.join(self.src, "Bin", "App.exe"), b"app two" * 100)
        second = self.names(self.pack("1.0.0.1"))
        self.assertNotEqual(first["Bin/App.exe"], second["Bin/App.exe"], "new content, new name")
        self.assertEqual(first["data/same1.txt"], second["data/same1.txt"], "unchanged file, same name")
        # The earlier release's delta is still there, with its own bytes.
        old = os.path.join(self.out, first["Bin/App.exe"])
        self.assertEqual(first["Bin/App.exe"], tollivo_pack.delta_name("bin/app.exe", old))

    def test_a_damaged_delta_of_that_name_is_replaced(self):
        name = self.names(self.pack("1.0.0.0"))["Bin/App.exe"]
        path = os.path.join(self.out, name)
        write(path, b"damaged")
        self.pack("1.0.0.0")
        self.assertEqual(name, tollivo_pack.delta_name("bin/app.exe", path))


class Updates(Folder):
    """--previous: a changed file also gets a delta from its earlier content,
    which xdelta3 applies to the earlier file to give the new one."""

    def test_changed_file_gets_a_delta_from_its_earlier_content(self):
        import hashlib
        import random
        import subprocess
        rng = random.Random(7)
        old_app = bytes(rng.getrandbits(8) for _ in range(200000))
        new_app = old_app[:100000] + b"changed in the update" + old_app[100000:]
        prev = os.path.join(self.dir, "prev")
        write(os.path.join(prev, "bin", "app.exe"), old_app)      # other case: same file
        write(os.path.join(prev, "data", "same1.txt"), b"same content\n")
        write(os.path.join(prev, "data", "removed.txt"), b"only in the earlier release\n")
        write(os.path.join(self.src, "Bin", "App.exe"), new_app)
        write(os.path.join(self.src, "data", "added.txt"), b"new in this release\n")
        spec = self.pack("1.0.0.1", previous=prev)
        files = spec["files"]
        app = {d["source"]: d for d in files["Bin/App.exe"]["deltas"]}
        old_hash = hashlib.sha256(old_app).hexdigest()
        self.assertEqual({"nil", old_hash}, set(app))
        name = app[old_hash]["name"]
        self.assertRegex(name, r"^[0-9a-f]{64}\.src\.xz$")
        delta = os.path.join(self.out, name)
        self.assertEqual(app[old_hash]["size"], os.path.getsize(delta))
        self.assertEqual(name, tollivo_pack.source_delta_name("bin/app.exe", old_hash, delta))
        # Far smaller than the whole file: only the change travels.
        self.assertLess(app[old_hash]["size"] * 10, app["nil"]["size"])
        vcdiff = os.path.join(self.dir, "app.vcdiff")
        with open(vcdiff, "wb") as f:
            subprocess.run(["xz", "-d", "-c", delta], check=True, stdout=f)
        rebuilt = os.path.join(self.dir, "app.rebuilt")
        subprocess.run(["xdelta3", "-d", "-f", "-s", os.path.join(prev, "bin", "app.exe"), vcdiff,
                        rebuilt], check=True)
        self.assertEqual(new_app, read(rebuilt))
        self.assertEqual(hashlib.sha256(new_app).hexdigest(), files["Bin/App.exe"]["hash"])
        # Unchanged, new, and files the earlier release lacks: the nil delta only.
        for key in ("data/same1.txt", "data/same2.txt", "data/added.txt"):
            self.assertEqual(["nil"], [d["source"] for d in files[key]["deltas"]], key)
        self.assertNotIn("data/removed.txt", files)
        # The release record names the new delta, so pruning keeps it with its release.
        record = json.loads(read(os.path.join(self.out, "releases.json")))
        self.assertIn(name, record["releases"][-1]["deltas"])

    def test_previous_must_be_a_folder(self):
        with self.assertRaises(SystemExit):
            self.pack("1.0.0.1", previous=os.path.join(self.dir, "missing"))


class Publishing(Folder):
    def test_deltas_first_then_record_signature_description(self):
        key = nacl.signing.SigningKey.generate()
        self.pack("1.0.0.0", signing_key=key, expires_days=1)
        write(os.path.join(self.src, "Bin", "App.exe"), b"app two" * 100)
        order = []
        real_replace = os.replace

        def replace(a, b):
            order.append(os.path.basename(b))
            return real_replace(a, b)

        with mock.patch("os.replace", replace):
            spec = self.pack("1.0.0.1", signing_key=key, expires_days=1)
        new_delta = self.names(spec)["Bin/App.exe"]
        self.assertEqual([new_delta, "releases.json", "spec.json.sig", "spec.json"],
                         [n for n in order if not n.endswith(".vcdiff.xz") and n != "delta"])
        # Only the changed file's delta was written; the others existed.
        self.assertEqual(1, sum(1 for n in order if n.endswith(".nil.xz")))

    def test_never_empties_the_folder(self):
        first = self.names(self.pack("1.0.0.0"))
        decoy = os.path.join(self.out, "index.html")
        write(decoy, b"publisher's own file")
        write(os.path.join(self.src, "Bin", "App.exe"), b"app two" * 100)
        seen = []
        real_replace = os.replace

        def replace(a, b):
            # At every rename the earlier release is whole.
            seen.append(all(os.path.isfile(os.path.join(self.out, n)) for n in first.values()))
            return real_replace(a, b)

        with mock.patch("os.replace", replace):
            self.pack("1.0.0.1")
        self.assertTrue(seen and all(seen))
        self.assertTrue(all(os.path.isfile(os.path.join(self.out, n)) for n in first.values()))
        self.assertEqual(b"publisher's own file", read(decoy))
        self.assertFalse([n for n in os.listdir(self.out) if n.startswith(".")], "no temporary left")

    def test_keep_prunes_older_releases_only(self):
        specs = []
        extra = os.path.join(self.src, "extra.txt")
        for i in range(4):
            write(os.path.join(self.src, "Bin", "App.exe"), b"app %d" % i * 100)
            # extra.txt is in 1.0.0.1 and 1.0.0.2 only.
            if i == 1:
                write(extra, b"extra")
            elif i == 3:
                os.remove(extra)
            specs.append(self.names(self.pack("1.0.0.%d" % i, keep=2 if i == 3 else None)))
        present = set(os.listdir(self.out))
        for i, names in enumerate(specs):
            self.assertEqual(i >= 2, names["Bin/App.exe"] in present, i)
        # Unchanged files are shared with the kept releases: they stay, also
        # one the live description no longer names.
        self.assertIn(specs[0]["data/same1.txt"], present)
        self.assertIn(specs[1]["extra.txt"], present)
        record = json.loads(read(os.path.join(self.out, "releases.json")))
        self.assertEqual(["1.0.0.2", "1.0.0.3"], [r["version"] for r in record["releases"]])

    def test_clean_leaves_only_this_release(self):
        first = self.names(self.pack("1.0.0.0"))
        write(os.path.join(self.out, "stale.bin"), b"x")
        write(os.path.join(self.src, "Bin", "App.exe"), b"app two" * 100)
        second = self.names(self.pack("1.0.0.1", clean=True))
        self.assertEqual(sorted(set(second.values()) | {"spec.json", "releases.json"}),
                         sorted(os.listdir(self.out)))
        self.assertNotIn(first["Bin/App.exe"], os.listdir(self.out))


class Signatures(Folder):
    def test_terms_inside_the_signed_bytes(self):
        key = nacl.signing.SigningKey.generate()
        spec = self.pack("1.0.0.0", signing_key=key, expires_days=2, now=1000)
        self.assertEqual(("client", 1000 + 2 * 86400), (spec["type"], spec["expires"]))
        doc = read(os.path.join(self.out, "spec.json"))
        self.assertEqual(spec, json.loads(doc))
        game = self.pack("1.0.0.0", game=True)
        self.assertEqual("game", game["type"])
        self.assertNotIn("expires", game)
        with self.assertRaises(SystemExit):
            self.pack("1.0.0.1", signing_key=key)  # signed needs --expires

    def test_one_signature_per_key_then_the_previous_release(self):
        old, new = nacl.signing.SigningKey.generate(), nacl.signing.SigningKey.generate()
        self.pack("1.0.0.0", signing_key=old, expires_days=1)
        doc0 = read(os.path.join(self.out, "spec.json"))
        write(os.path.join(self.src, "Bin", "App.exe"), b"app two" * 100)
        # A rotation: signed with both keys.
        self.pack("1.0.0.1", signing_keys=[old, new], expires_days=1)
        doc1 = read(os.path.join(self.out, "spec.json"))
        sigs = signatures(os.path.join(self.out, "spec.json.sig"))
        self.assertEqual(3, len(sigs))
        self.assertTrue(verifies(old, doc1, sigs[0]))
        self.assertTrue(verifies(new, doc1, sigs[1]))
        self.assertTrue(verifies(old, doc0, sigs[2]), "the previous description's signature kept")
        write(os.path.join(self.src, "Bin", "App.exe"), b"app three" * 100)
        self.pack("1.0.0.2", signing_keys=[new], expires_days=1)
        doc2 = read(os.path.join(self.out, "spec.json"))
        sigs = signatures(os.path.join(self.out, "spec.json.sig"))
        # Its own, then 1.0.0.1's two; 1.0.0.0's is gone.
        self.assertEqual(3, len(sigs))
        self.assertTrue(verifies(new, doc2, sigs[0]))
        self.assertTrue(verifies(old, doc1, sigs[1]) and verifies(new, doc1, sigs[2]))
        # Packing the same description again does not keep a second copy.
        with mock.patch("time.time", return_value=json.loads(doc2)["expires"] - 86400):
            self.pack("1.0.0.2", signing_keys=[new], expires_days=1)
        self.assertEqual(doc2, read(os.path.join(self.out, "spec.json")))
        self.assertEqual(3, len(signatures(os.path.join(self.out, "spec.json.sig"))))


class Winget(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="wingettest-")
        self.exe = os.path.join(self.dir, "TollivoSetup.exe")
        write(self.exe, b"MZ installer bytes")
        self.out = os.path.join(self.dir, "manifests")
        with mock.patch("sys.stdout"):
            tollivo_winget.main(["write", "--installer", self.exe, "--url",
                                 "https://downloads.tollivo.invalid/TollivoSetup.exe",
                                 "--version", "1.2.3.4", self.out])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_written_set_holds_and_names_the_installer(self):
        self.assertEqual([], tollivo_winget.check(self.out))
        import yaml
        with open(os.path.join(self.out, "TollivoGames.TollivoManager.installer.yaml")) as f:
            doc = yaml.safe_load(f)
        import hashlib
        self.assertEqual(hashlib.sha256(read(self.exe)).hexdigest().upper(),
                         doc["Installers"][0]["InstallerSha256"])
        self.assertEqual({"Silent": "-silent", "SilentWithProgress": "-silent",
                          "InstallLocation": '"<INSTALLPATH>"'}, doc["InstallerSwitches"])

    def test_check_finds_each_fault(self):
        installer = "TollivoGames.TollivoManager.installer.yaml"
        locale = "TollivoGames.TollivoManager.locale.en-US.yaml"
        rows = [
            (installer, "InstallerSha256: ", "InstallerSha256: 0", "InstallerSha256"),
            (installer, "  Silent: \"-silent\"\n", "", "InstallerSwitches.Silent"),
            (installer, "  - InstallerReturnCode: 4\n    ReturnResponse: installInProgress\n", "",
             "exit code 4"),
            (installer, "ReturnResponse: contactSupport", "ReturnResponse: failed", "ReturnResponse"),
            (installer, "Architecture: x86", "Architecture: i686", "Architecture"),
            (installer, "InstallerUrl: \"https:", "InstallerUrl: \"ftp:", "InstallerUrl"),
            (installer, "ProductCode: \"TollivoManager\"\nApps", "ProductCode: \"Tollivo\"\nApps",
             "ProductCode"),
            (installer, "InstallerSwitches:\n", "InstallerSwitches:\n  Custom: \"/x\"\n",
             "InstallerSwitches.Custom"),
            (locale, "License: Proprietary\n", "", "License missing"),
            (locale, "PackageVersion: \"1.2.3.4\"", "PackageVersion: \"1.2.3.5\"", "different"),
            ("TollivoGames.TollivoManager.yaml", "ManifestVersion: 1.6.0", "ManifestVersion: 1.6",
             "ManifestVersion"),
        ]
        for name, old, new, fault in rows:
            path = os.path.join(self.out, name)
            good = read(path).decode("utf-8")
            self.assertIn(old, good, (name, old))
            with open(path, "w", encoding="utf-8") as f:
                f.write(good.replace(old, new, 1))
            try:
                faults = tollivo_winget.check(self.out)
                self.assertTrue(any(fault in x for x in faults), (fault, faults))
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(good)
        self.assertEqual([], tollivo_winget.check(self.out))


if __name__ == "__main__":
    unittest.main()
