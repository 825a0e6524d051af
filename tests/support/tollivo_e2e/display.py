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
            os.environ["DISPLAY"] = self.name

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
