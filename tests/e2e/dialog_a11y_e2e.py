#!/usr/bin/env python3
"""The install dialog as a screen reader sees it: TollivoSetup.exe under
Wine and a display, read and driven from another process by a11y_client.exe
(MSAA: AccessibleObjectFromWindow, AccessibleChildren, get_accName / Role /
State / Value, accLocation, accDoDefaultAction), against the local package
server. No pointer and no key is used.

Cases: the idle tree (window and client named with the title, every child
with its role, its text as name, its state and its place on the screen;
Wine's own object for the window part gives no name, so the title is
checked on the client object);
an install completed by default actions alone ("立即安装", "点击重试"
after the server refused spec.json, again if the installer gave up on a
stalled download, "现在启动"), with the error line read out and the
progress bar's value read while installing and compared with the status
line; the focus, name and value change events seen by an out-of-context
event hook.
"""
import json
import os
import select
import subprocess
import sys
import time

import dialog_common as dc
from dialog_client_e2e import assert_installed
from tollivo_e2e import product
from tollivo_e2e.env import parse_args, run_cases

ROLE_STATICTEXT, ROLE_PUSHBUTTON, ROLE_PROGRESSBAR, ROLE_LINK = 0x29, 0x2B, 0x30, 0x1E
STATE_FOCUSED, STATE_INVISIBLE, STATE_FOCUSABLE = 0x4, 0x8000, 0x100000
EVENT_FOCUS, EVENT_NAMECHANGE, EVENT_VALUECHANGE = 0x8005, 0x800C, 0x800E

# Reading order: name (None: checked apart), role, at (x, y, width, height)
# in the dialog at 96 DPI or None when computed by the dialog.
IDLE_TREE = [
    (None, ROLE_STATICTEXT, (71, 166, 285, 20)),
    ("更改", ROLE_LINK, (355, 166, None, 20)),
    ("立即安装", ROLE_PUSHBUTTON, (123, 206, 204, 62)),
    ("点击“立即安装”视为同意", ROLE_STATICTEXT, (None, 278, None, 20)),
    ("用户协议", ROLE_LINK, (None, 278, None, 20)),
    ("安装准备中...", ROLE_STATICTEXT, (60, 177, 330, 20)),
    ("安装进度", ROLE_PROGRESSBAR, (60, 220, 330, 32)),
    ("", ROLE_STATICTEXT, None),
    ("点击重试", ROLE_LINK, None),
    ("现在启动", ROLE_PUSHBUTTON, (123, 206, 204, 62)),
    ("关闭", ROLE_PUSHBUTTON, (434, 4, 12, 12)),
]
VISIBLE_AT_START = {1, 2, 3, 4, 5, 11}


class Reader:
    def __init__(self, env):
        self.env = env
        self.exe = os.path.join(env.bin, "a11y_client.exe")

    def run(self, *args):
        r = self.env.wine(self.exe, *[str(a) for a in args])
        out = r.stdout.decode("ascii", "replace").strip().splitlines()
        assert out, "a11y_client %s printed nothing (exit %d)" % (args, r.returncode)
        return r.returncode, [json.loads(line) for line in out]

    def tree(self):
        rc, lines = self.run("tree")
        assert rc == 0, lines
        return lines[0]

    def child(self, tree, name):
        for c in tree["children"]:
            if c["name"] == name:
                return c
        raise AssertionError("no child named %r in %s" % (name, [c["name"] for c in tree["children"]]))

    def act(self, child_id):
        rc, lines = self.run("do", child_id)
        assert rc == 0 and lines[0]["hr"] == 0, lines


def idle_tree(env):
    env.clean()
    setup = dc.Setup(env)
    reader = Reader(env)
    tree = reader.tree()
    assert tree["client"]["name"] == dc.TITLE, tree["client"]
    assert tree["count"] == len(IDLE_TREE), tree["count"]
    wx, wy = setup.origin()
    for i, (c, (name, role, at)) in enumerate(zip(tree["children"], IDLE_TREE), start=1):
        assert c["id"] == i, c
        assert c["role"] == role, (c, role)
        if name is not None:
            assert c["name"] == (name or None), (c, name)
        invisible = bool(c["state"] & STATE_INVISIBLE)
        assert invisible == (i not in VISIBLE_AT_START), c
        if at:
            for got, want, origin in zip(c["location"], at, (wx, wy, 0, 0)):
                assert want is None or got == want + origin, (c, at, (wx, wy))
    path = tree["children"][0]["name"]
    assert path == "安装至 C:\\Program Files\\TollivoManager", path
    install = reader.child(tree, "立即安装")
    assert install["state"] & STATE_FOCUSABLE and install["state"] & STATE_FOCUSED, install
    assert install["action"], install
    assert tree["focus"] == install["id"], tree["focus"]
    assert not reader.child(tree, "更改")["state"] & STATE_FOCUSED
    # The agreement text and its link share their row; the link follows it.
    agreement, terms = tree["children"][3], tree["children"][4]
    assert terms["location"][0] == agreement["location"][0] + agreement["location"][2], (agreement, terms)
    setup.proc.kill()
    env.kill_programs()


def wait_tree(reader, pred, what, timeout=60):
    """The first tree read wholly after `pred` came true. One tree is many
    calls into the dialog, so a read can straddle a change (the status line
    read before a poll, the launch button after it); the states waited for
    are settled ones, so a second read is whole."""
    end = time.time() + timeout
    while True:
        tree = reader.tree()
        if pred(tree):
            tree = reader.tree()
            if pred(tree):
                return tree
        if time.time() > end:
            raise AssertionError("not reached: %s; last tree %s" % (what, tree))
        time.sleep(0.3)


def shown(child):
    return not child["state"] & STATE_INVISIBLE


def install_by_default_actions(env):
    env.clean()
    env.fault(action="clear")
    spec_path = "/%s/spec.json" % product.PACKAGE_PATH
    env.fault(action="add", path=spec_path, fault="status", code=503)
    setup = dc.Setup(env)
    reader = Reader(env)
    reader.act(reader.child(reader.tree(), "立即安装")["id"])

    # The server refuses: the error line and the retry link are read out.
    tree = wait_tree(reader, lambda t: shown(reader.child(t, "点击重试")), "the failure display")
    assert tree["children"][7]["name"] == "安装出错，请" and shown(tree["children"][7]), tree
    assert not shown(tree["children"][5]), "status line shown beside the error line"
    env.fault(action="clear")
    # The launcher's delta then stalls for a while once: the bar stands
    # still part way, long enough to be read.
    env.fault(action="add", path=env.delta_path("halcyte_shell.exe"), fault="stall", after=120000,
              seconds=20, times=1, method="GET")
    reader.act(reader.child(tree, "点击重试")["id"])

    # While installing: the status line says the percentage the bar's value
    # gives, and the install page is gone.
    end = time.time() + 60
    seen = None
    while time.time() < end:
        tree = reader.tree()
        bar, status = tree["children"][6], tree["children"][5]
        if not bar["state"] & STATE_INVISIBLE and bar["value"] not in (None, "0%") \
                and status["name"].startswith("正在安装客户端："):
            percent = status["name"][len("正在安装客户端："):]
            if percent == bar["value"]:
                seen = tree
                break
        time.sleep(0.3)
    assert seen, "no progress value agreeing with the status line: %s" % tree
    assert 0 < int(seen["children"][6]["value"].rstrip("%")) < 100, seen["children"][6]
    assert seen["children"][2]["state"] & STATE_INVISIBLE, "install button still shown"
    env.fault(action="clear")

    # To the end, retrying by its link if the stalled transfer failed.
    end = time.time() + 180
    launch = None
    while time.time() < end:
        tree = reader.tree()
        launch = reader.child(tree, "现在启动")
        if not launch["state"] & STATE_INVISIBLE:
            break
        retry = reader.child(tree, "点击重试")
        if not retry["state"] & STATE_INVISIBLE:
            reader.act(retry["id"])
        time.sleep(0.5)
    assert launch and not launch["state"] & STATE_INVISIBLE, "never finished: %s" % tree
    # Finished is settled: a whole tree of it.
    tree = wait_tree(reader, lambda t: shown(reader.child(t, "现在启动")), "the end", timeout=10)
    launch = reader.child(tree, "现在启动")
    assert tree["children"][5]["name"] == "客户端安装完成！", tree["children"][5]
    assert launch["state"] & STATE_FOCUSED, launch
    assert_installed(env)
    reader.act(launch["id"])
    assert setup.wait_exit(60) == 0
    end = time.time() + 30
    while time.time() < end and not dc.find_windows("Tollivo Client"):
        time.sleep(0.3)
    names = [dc.window_name(w) for w in dc.find_windows("Tollivo Client")]
    assert "Tollivo Client " + env.version in names, names
    env.kill_programs()


def all_seen(events):
    """Tab's focus move, a new status line, a new bar value and the focus
    moving to the launch button at the end."""
    return (any(e["event"] == EVENT_FOCUS and e["name"] == "用户协议" for e in events)
            and any(e["event"] == EVENT_NAMECHANGE and e["child"] == 6
                    and e["name"] not in (None, "安装准备中...") for e in events)
            and any(e["event"] == EVENT_VALUECHANGE and e["child"] == 7
                    and e["value"] not in (None, "0%") for e in events)
            and any(e["event"] == EVENT_FOCUS and e["name"] == "现在启动" for e in events))


def change_events(env):
    env.clean()
    env.fault(action="clear")
    setup = dc.Setup(env)
    reader = Reader(env)
    install = reader.child(reader.tree(), "立即安装")["id"]
    listener = subprocess.Popen([env.wine_run, reader.exe, "events", "180000"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = []
    try:
        first = json.loads(listener.stdout.readline().decode("ascii"))
        assert first.get("listening"), first
        # Focus moves by key; the installation changes the status and the bar.
        dc.xdo("windowfocus", "--sync", setup.wid)
        dc.xdo("key", "Tab")
        reader.act(install)
        end = time.time() + 120
        while time.time() < end and not all_seen(lines):
            ready, _, _ = select.select([listener.stdout], [], [], 1.0)
            if ready:
                line = listener.stdout.readline()
                if not line:
                    break
                lines.append(json.loads(line.decode("ascii")))
    finally:
        listener.kill()
        listener.wait(30)
    events = lines
    assert all_seen(events), events
    setup.proc.kill()
    env.kill_programs()


def main():
    env = dc.DialogEnv(parse_args())
    try:
        env.start_server()
        return run_cases(env, [idle_tree, install_by_default_actions, change_events])
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
