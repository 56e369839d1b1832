"""Drives the real TapmiraReceiver.exe under Wine like a phone, observed from outside.

Run through tools/e2e-run.sh, which provides the private network namespace, the X display
and a fresh Wine prefix (WINEPREFIX, DISPLAY, TAPMIRA_BUILD)."""
import glob
import os
import pathlib
import re
import socket
import subprocess
import time

BUILD = pathlib.Path(os.environ["TAPMIRA_BUILD"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
EXE = BUILD / "TapmiraReceiver.exe"
HELPERS = BUILD / "helpers"
PORT = 3000
VERSION = "1.0.18"
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (DEBUG|INFO|WARNING|ERROR|CRITICAL) (.*)$")


def win_path(path) -> str:
    """The Windows name Wine gives a Unix path (through drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def wine(*args, **kwargs) -> subprocess.Popen:
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    kwargs.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(["wine", *map(str, args)], **kwargs)


def wine_output(*args, timeout=60) -> subprocess.CompletedProcess:
    return subprocess.run(["wine", *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)


def user_dir() -> pathlib.Path:
    users = [p for p in glob.glob(str(PREFIX / "drive_c/users/*")) if not p.endswith("Public")]
    return pathlib.Path(users[0])


def default_data_dir() -> pathlib.Path:
    return user_dir() / "AppData/Roaming/TapmiraServer"


_keepalive = None


def keep_desktop_alive():
    """Wine's desktop ends with the last Wine process; one idle helper keeps it for the run."""
    global _keepalive
    if _keepalive is None:
        _keepalive = wine(HELPERS / "keepalive.exe")


class Phone:
    """A UDP client on a loopback address of its own choosing."""

    def __init__(self, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))

    def send(self, data, port=PORT):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.sock.sendto(data, ("127.0.0.1", port))

    def recv(self, timeout=3.0):
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65535)
            return data
        except socket.timeout:
            return None

    def ask(self, data, timeout=3.0):
        self.send(data)
        return self.recv(timeout)

    def close(self):
        self.sock.close()


ALLOWED_DEVICES = "allowed_devices.json"
# What the README tells an administrator to put there for a PC on which every device with the
# PIN may act: the tests that are not about letting devices in start so.
NO_QUESTIONS = b'{"ask_new_devices": false}'


def preset_no_questions(data_dir):
    """Unless the data folder has the file already."""
    data_dir = pathlib.Path(data_dir)
    data_dir.mkdir(parents=True, exist_ok=True)
    if not (data_dir / ALLOWED_DEVICES).exists():
        (data_dir / ALLOWED_DEVICES).write_bytes(NO_QUESTIONS)


class Receiver:
    """One run of the real executable, started through launch.exe so that the environment
    (APPDATA and friends) can be set and the exit status is seen. Unless `asks`, its data
    folder is preset so that new devices are not asked about (see preset_no_questions)."""

    def __init__(self, env=None, data_dir=None, exe=None, asks=False):
        self.env = env or {}
        self.exe = pathlib.Path(exe) if exe else EXE
        self.data_dir = pathlib.Path(data_dir) if data_dir else default_data_dir()
        self.asks = asks
        self.proc = None

    def start(self, wait=True, test=None):
        """With `test`, the run is ended (killed if need be) when the test ends."""
        keep_desktop_alive()
        if not self.asks:
            preset_no_questions(self.data_dir)
        if test is not None:
            test.addCleanup(self.kill)
        args = [HELPERS / "launch.exe"]
        args += [f"{k}={v}" if v is not None else f"-{k}" for k, v in self.env.items()]
        args += ["--", win_path(self.exe)]
        self.proc = wine(*args)
        if wait:
            self.wait_serving()
        return self

    def wait_serving(self, timeout=60):
        phone = Phone()
        try:
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    raise AssertionError(f"receiver ended early with status {self.proc.returncode}")
                if phone.ask('{"type":"ping"}', timeout=0.3) == b"pong":
                    return
            raise AssertionError("receiver never answered ping")
        finally:
            phone.close()

    def pid(self):
        """The Unix process that runs the executable itself (not its launcher), in this
        test's own Wine prefix: tests running side by side share the process list."""
        mine = f"WINEPREFIX={PREFIX}".encode()
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                argv0 = (entry / "cmdline").read_bytes().split(b"\0")[0]
                env = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if argv0.endswith(b"\\TapmiraReceiver.exe") and mine in env:
                return int(entry.name)
        raise AssertionError("no TapmiraReceiver.exe process")

    def close_window(self, timeout=30):
        """What taskkill without /F does: WM_CLOSE to the program's top-level windows. Only the
        receiver's own exit is waited for: taskkill may wait on the windows as well."""
        killer = wine("taskkill", "/IM", "TapmiraReceiver.exe")
        try:
            return self.wait_exit(timeout)
        except subprocess.TimeoutExpired:
            tail = "\n".join(self.log_text().split("\r\n")[-15:])
            raise AssertionError(f"receiver did not stop within {timeout} s; log ends:\n{tail}") from None
        finally:
            try:
                killer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                killer.kill()

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            wine_output("taskkill", "/F", "/IM", "TapmiraReceiver.exe")
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    # Files in the data folder, read from outside.
    def file_bytes(self, name) -> bytes:
        return (self.data_dir / name).read_bytes()

    def log_text(self) -> str:
        path = self.data_dir / "server_log.txt"
        return path.read_bytes().decode("utf-8") if path.exists() else ""

    def log_lines(self):
        """(level, message) of every line; asserts the line layout as it goes."""
        raw = self.log_text()
        assert not raw.startswith("\ufeff"), "log has a byte-order mark"
        out = []
        for line in raw.split("\r\n")[:-1]:
            assert "\n" not in line and "\r" not in line, repr(line)
            m = LOG_LINE.match(line)
            assert m, f"bad log line {line!r}"
            out.append((m.group(1), m.group(2)))
        assert raw == "" or raw.endswith("\r\n")
        return out

    def wait_log(self, level, message, timeout=10.0, count=1):
        deadline = time.monotonic() + timeout
        while True:
            lines = self.log_lines()
            if lines.count((level, message)) >= count:
                return lines
            if time.monotonic() > deadline:
                raise AssertionError(f"no log line {level} {message!r}; have {lines[-10:]}")
            time.sleep(0.05)


def boxwatch(title, timeout_ms=20000, button=1) -> subprocess.Popen:
    """Finds a message box by title, reports its text and presses a button."""
    return subprocess.Popen(["wine", str(HELPERS / "boxwatch.exe"), title, str(timeout_ms), str(button)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def read_box(proc, timeout=60):
    out, _ = proc.communicate(timeout=timeout)
    text = out.decode("utf-8", "replace")
    m = re.search(r"^TEXT:(.*)$", text, re.M)
    if not m:
        raise AssertionError(f"no message box seen: {text!r}")
    body = m.group(1).rstrip("\r").replace("\\n", "\n").replace("\\r", "\r").replace("\\\\", "\\")
    return body, text
