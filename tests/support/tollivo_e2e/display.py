"""A private X display: Xvfb chooses a free number itself and reports it on
a pipe once it accepts clients (-displayfd), so two drivers can never pick
the same number and nobody has to poll for a socket."""
import os
import subprocess
import time


class Display:
    """The DISPLAY already set (when use_existing), or a private Xvfb. The
    name is put into os.environ["DISPLAY"] unless export is False."""

    def __init__(self, use_existing=True, export=True, screen="1024x768x24"):
        self.proc = None
        self.exported = False
        if use_existing and os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]
            return
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        if export:
            self.replaced = os.environ.get("DISPLAY")
            self.exported = True
            os.environ["DISPLAY"] = self.name

    def close(self):
        # A later Display() must not take the name of a server that is gone
        # for one that is already there.
        if self.exported and os.environ.get("DISPLAY") == self.name:
            if self.replaced is None:
                del os.environ["DISPLAY"]
            else:
                os.environ["DISPLAY"] = self.replaced
            self.exported = False
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
