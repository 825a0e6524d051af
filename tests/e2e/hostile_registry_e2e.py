#!/usr/bin/env python3
"""Registry values that point the elevated installer at things that are not
its own: an UninstallString naming a drive root, a user's folder, a relative
name or a path that climbs out with ".." (the switch-over removes only
uninstaller copies in the shape it makes, found below the Windows folder), an InstallLocation that is a drive
root, a user profile or a link, a LibraryPath inside the Windows folder or
through a link, and links inside the trees that are removed. Each case puts
decoy files where a wrong removal or write would reach and asserts that they
survive, that the refusal is logged, and that the product's own files are
still handled.

A wrong removal here empties drive C:, so the driver runs in a throw-away
Wine prefix of its own (below --work) with neither Z: nor the repository
drive mapped; the probe runs from a copy inside that prefix. Links are Unix
symbolic links made inside drive_c, which Wine reports as directory reparse
points (it cannot make junctions or symbolic links itself).
"""
import os
import shutil
import sys

from installer_common import Probe, pack, same_tree
from tollivo_e2e.env import parse_args, run_cases, throwaway_env
from tollivo_e2e.ports import free_port
from tollivo_e2e.product import PACKAGE_PATH, PRODUCT_KEY, UNINSTALL_KEY
from tollivo_e2e.servers import Nginx

LOG = "installer_probe.exe"
GAME_DONE = 4
GUID = "{0badc0de-0000-4000-8000-00000000abcd}"


class Fixture:
    def __init__(self, env):
        self.env = env
        self.probe = env.host("C:\\probe\\installer_probe.exe")
        os.makedirs(os.path.dirname(self.probe), exist_ok=True)
        shutil.copy(os.path.join(env.bin, "installer_probe.exe"), self.probe)
        self.dead = "http://127.0.0.1:%d" % free_port()
        self.mark = 0

    def begin(self):
        """Marks the log: the case asserts only on what comes after."""
        self.mark = len(self.env.log_text(LOG))

    def log(self):
        return self.env.log_text(LOG)[self.mark:]


FIX = None


def decoy(env, win_path, text="decoy"):
    host = env.host(win_path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "w") as f:
        f.write(text)
    return host


def survived(host, text="decoy"):
    assert os.path.isfile(host), "decoy removed: " + host
    assert open(host).read() == text, "decoy changed: " + host


def link(env, win_link, win_target):
    """A Unix symbolic link inside drive_c (a directory link to Wine)."""
    host = env.host(win_link)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    if os.path.islink(host):
        os.remove(host)
    os.symlink(env.host(win_target), host)
    return host


def client_run(env, uninstall_string):
    """Runs the client installer to its end over an entry that names
    uninstall_string: the switch-over, which removes earlier uninstaller
    copies, runs. Its own copy is then registered."""
    env.reg_delete(UNINSTALL_KEY)
    env.reg_set(UNINSTALL_KEY, "UninstallString", uninstall_string)
    probe = Probe(env, "client", FIX.server.base, "C:\\e2e\\inst\\TollivoManager", exe=FIX.probe)
    assert probe.ready
    probe.send("start")
    assert probe.wait_done_or_error(7, 120) == (7, 0), probe.states[-4:]
    probe.close()
    values = env.reg_values(UNINSTALL_KEY)
    assert values["UninstallString"] != uninstall_string, values
    assert values["UninstallString"].lower().startswith('"c:\\windows\\clientinstaller\\{'), values
    env.reg_delete(UNINSTALL_KEY)


def uninstall(env, location, uninstall_string, version="1.0.0.0"):
    env.reg_delete(UNINSTALL_KEY)
    env.reg_set(UNINSTALL_KEY, "InstallLocation", location)
    env.reg_set(UNINSTALL_KEY, "UninstallString", uninstall_string)
    r = env.wine(FIX.probe, "uninstall", version)
    return r.stdout.decode().strip()


# --- the client installer's first step ---------------------------------------

def test_client_refuses_foreign_uninstall_strings(env):
    user = "C:\\users\\%s\\Documents" % env.user
    rows = [
        # (UninstallString, decoys that a removal would reach)
        ('"C:\\installer.exe" -uninstall', ["C:\\installer.exe", "C:\\rootdecoy\\keep.txt"]),
        ('"%s\\installer.exe" -uninstall' % user, [user + "\\installer.exe", user + "\\keep.txt"]),
        ("installer.exe -uninstall", ["C:\\probe\\installer.exe"]),
        ('"C:\\faults\\old\\%s\\installer.exe" -uninstall' % GUID,
         ["C:\\faults\\old\\%s\\installer.exe" % GUID, "C:\\faults\\old\\%s\\f1.dat" % GUID]),
        ('"C:\\windows\\ClientInstaller\\%s\\..\\..\\installer.exe" -uninstall' % GUID,
         ["C:\\windows\\installer.exe", "C:\\windows\\ClientInstaller\\keep.txt"]),
    ]
    for value, decoys in rows:
        FIX.begin()
        hosts = [decoy(env, d) for d in decoys]
        client_run(env, value)
        for h in hosts:
            survived(h)
        for h in hosts:
            os.remove(h)


def test_client_removes_its_own_earlier_copy(env):
    FIX.begin()
    own = decoy(env, "C:\\windows\\ClientInstaller\\%s\\installer.exe" % GUID, "old copy")
    beside = decoy(env, "C:\\windows\\ClientInstaller\\keep.txt")
    client_run(env, '"C:\\WINDOWS\\ClientInstaller\\%s\\installer.exe" -uninstall' % GUID.upper())
    assert not os.path.exists(os.path.dirname(own)), "our earlier copy was kept"
    survived(beside)


def test_client_earlier_copy_folder_is_a_link(env):
    """The GUID folder is a link to someone else's folder: nothing in the
    target is removed."""
    FIX.begin()
    target_file = decoy(env, "C:\\elsewhere\\installer.exe")
    other = decoy(env, "C:\\elsewhere\\keep.txt")
    host_link = link(env, "C:\\windows\\ClientInstaller\\%s" % GUID, "C:\\elsewhere")
    try:
        client_run(env, '"C:\\windows\\ClientInstaller\\%s\\installer.exe" -uninstall' % GUID)
        survived(target_file)
        survived(other)
    finally:
        if os.path.islink(host_link):
            os.remove(host_link)


# --- the uninstaller -------------------------------------------------------------

def test_uninstaller_refuses_foreign_locations(env):
    profile = "C:\\users\\%s" % env.user
    link(env, "C:\\e2e\\linked\\TollivoManager", "C:\\linktarget")
    rows = [
        "C:\\",
        profile,
        "C:\\windows",
        "C:\\Program Files",
        "TollivoManager",
        "C:\\e2e\\linked\\TollivoManager",  # a link to another folder
    ]
    for location in rows:
        FIX.begin()
        base = "C:\\linktarget" if "linked" in location else (location if ":" in location else None)
        hosts = []
        if base:
            root = base.rstrip("\\")
            hosts = [decoy(env, root + "\\install_folder\\keep.txt"),
                     decoy(env, root + "\\1.0.0.0\\keep.txt")]
        program = decoy(env, "C:\\installer.exe")
        assert uninstall(env, location, '"C:\\installer.exe" -uninstall') == "uninstall 1 0"
        for h in hosts + [program]:
            survived(h)
        log = FIX.log()
        assert "InstallLocation not removed (not a removable folder): " + location in log, (location, log[-400:])
        assert "UninstallString not removed (not our uninstaller copy): C:\\installer.exe" in log
        assert env.reg_values(UNINSTALL_KEY) is None  # the entry itself still goes
        for h in hosts + [program]:
            os.remove(h)
    os.remove(env.host("C:\\e2e\\linked\\TollivoManager"))


def test_uninstaller_leaves_link_targets_alone(env):
    """A good install folder whose install_folder and version folder are
    links (the install folder is writable by everyone), and a link inside
    the version folder: the links go (or stay, where Wine cannot remove a
    link), their targets' files survive, the product's files go."""
    FIX.begin()
    idir = "C:\\e2e\\good\\TollivoManager"
    shutil.rmtree(env.host("C:\\e2e\\good"), ignore_errors=True)
    targets = [decoy(env, "C:\\target1\\keep.txt"), decoy(env, "C:\\target2\\keep.txt")]
    link(env, idir + "\\install_folder", "C:\\target1")
    own = decoy(env, idir + "\\2.0.0.0\\data\\own.txt", "product")
    link(env, idir + "\\2.0.0.0\\data\\inner", "C:\\target2")
    assert uninstall(env, idir, "", version="2.0.0.0") == "uninstall 1 0"
    for h in targets:
        survived(h)
    assert not os.path.exists(own), "the product's own file was kept"
    for name in ("install_folder", "2.0.0.0\\data\\inner"):
        h = env.host(idir + "\\" + name)
        # Removed as a link, or kept as the link it was: never its content.
        assert not os.path.exists(h) or os.path.islink(h), h
    assert "InstallLocation not removed" not in FIX.log()
    shutil.rmtree(env.host("C:\\e2e\\good"), ignore_errors=True)


# --- the game installer's library ----------------------------------------------

def game(env, library):
    pkg = env.host("C:\\e2e\\gamepkg")
    shutil.rmtree(pkg, ignore_errors=True)
    shutil.copytree(FIX.game, pkg)
    env.reg_set(PRODUCT_KEY, "LibraryPath", library)
    probe = Probe(env, "game", "C:\\e2e\\gamepkg", FIX.dead, exe=FIX.probe)
    assert probe.ready
    probe.send("start")
    assert probe.wait_done_or_error(GAME_DONE, 120) == (GAME_DONE, 0)
    probe.close()


def test_library_path_refused(env):
    shutil.rmtree(env.host("C:\\TollivoLibrary"), ignore_errors=True)
    link(env, "C:\\e2e\\linklib", "C:\\libtarget")
    rows = ["C:\\windows\\tollivo_lib", "C:\\e2e\\linklib", "C:\\Program Files\\lib",
            "C:\\users\\other\\lib", "C:\\", "lib"]
    for library in rows:
        FIX.begin()
        keep = decoy(env, "C:\\libtarget\\keep.txt")
        game(env, library)
        survived(keep)
        assert not os.path.exists(env.host("C:\\libtarget\\temp")), "wrote through the link"
        if library.startswith("C:\\") and len(library) > 3 and "linklib" not in library:
            assert not os.path.exists(env.host(library)), "wrote into " + library
        assert "LibraryPath not used (not a plain folder on a local fixed drive): " + library in FIX.log()
        assert env.reg_values(PRODUCT_KEY)["LibraryPath"] == "C:\\TollivoLibrary"
        same_tree(FIX.game_src, env.host("C:\\TollivoLibrary\\temp"))
        shutil.rmtree(env.host("C:\\TollivoLibrary"), ignore_errors=True)
    os.remove(env.host("C:\\e2e\\linklib"))


def test_library_path_accepted(env):
    FIX.begin()
    lib = "C:\\e2e\\library"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    game(env, lib)
    same_tree(FIX.game_src, env.host(lib + "\\temp"))
    assert "LibraryPath not used" not in FIX.log()
    assert env.reg_values(PRODUCT_KEY)["LibraryPath"] == lib


CASES = [
    test_client_refuses_foreign_uninstall_strings,
    test_client_removes_its_own_earlier_copy,
    test_client_earlier_copy_folder_is_a_link,
    test_uninstaller_refuses_foreign_locations,
    test_uninstaller_leaves_link_targets_alone,
    test_library_path_refused,
    test_library_path_accepted,
]


def main():
    global FIX
    args = parse_args()
    # The project prefix maps the repository as P:; nothing here may reach it.
    with throwaway_env(args, unmap=("p:", "z:")) as env:
        env.work = os.path.join(env.drive_c, "work")
        os.makedirs(env.work, exist_ok=True)
        FIX = Fixture(env)
        src = os.path.join(os.path.abspath(args.work), "game_src")
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        with open(os.path.join(src, "Game.exe"), "wb") as f:
            f.write(os.urandom(64 * 1024))
        FIX.game_src = src
        FIX.game = os.path.join(os.path.abspath(args.work), "game_pristine")
        pack(env, src, "2.0.0.1", FIX.game, game=True)
        # The sample client, for the runs that reach the switch-over.
        serve = os.path.join(os.path.abspath(args.work), "serve")
        shutil.rmtree(serve, ignore_errors=True)
        pack(env, os.path.join(env.build, "sample_client"), "1.0.0.0",
             os.path.join(serve, PACKAGE_PATH))
        for n in ("apps.json", "deps.json"):
            with open(os.path.join(serve, n), "w") as f:
                f.write("{}\n")
        FIX.server = Nginx(env, serve, state_dir=os.path.abspath(args.work)).start()
        try:
            return run_cases(env, CASES)
        finally:
            FIX.server.stop()

if __name__ == "__main__":
    sys.exit(main())
