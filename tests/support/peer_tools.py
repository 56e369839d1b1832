"""What the discovery tests share: waiting on conditions and on lines of output, and an
avahi-daemon on a private D-Bus for a host of the test's own."""
import os
import queue
import re
import subprocess
import threading
import time

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# The tests query far faster than a real network would; the burst limit keeps avahi answering.
AVAHI_CONF = """[server]
host-name=peer-avahi
use-ipv4=yes
use-ipv6=no
allow-interfaces=peer0
enable-dbus=yes
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def host_label(host):
    """The receiver's instance label for an ASCII host name (the unit tests hold the whole rule)."""
    label = re.sub(r"[^A-Za-z0-9-]+", "-", host.split(".")[0] or host).strip("-")[:63].rstrip("-")
    return label or "tapmira"


def read_text(path):
    with open(path) as f:
        return f.read()


def wait_until(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def lines_of(stream):
    """A queue that receives the stream's lines as they come."""
    q = queue.Queue()

    def pump():
        for line in stream:
            q.put(line.rstrip("\n"))

    threading.Thread(target=pump, daemon=True).start()
    return q


def next_matching(q, match, timeout, what):
    """The first item from the queue that `match` accepts, within `timeout` seconds."""
    deadline, seen = time.monotonic() + timeout, []
    while time.monotonic() < deadline:
        try:
            item = q.get(timeout=max(0.01, deadline - time.monotonic()))
        except queue.Empty:
            continue
        seen.append(item)
        if match(item):
            return item
    raise AssertionError(f"no {what}; saw {seen}")


def wait_line(q, prefix, timeout=15):
    return next_matching(q, lambda line: line.startswith(prefix), timeout, f"line starting {prefix!r}")


def start_avahi(work, cmd=list):
    """D-Bus and avahi-daemon, run through `cmd` (which may enter another namespace) in a
    namespace with a private /run; returns the two processes."""
    bus, conf, log = (os.path.join(work, n) for n in ("bus.conf", "avahi.conf", "avahi.log"))
    with open(bus, "w") as f:
        f.write(BUS_CONF)
    with open(conf, "w") as f:
        f.write(AVAHI_CONF)
    with open(log + ".dbus", "w") as out:
        dbus = subprocess.Popen(cmd(["dbus-daemon", "--config-file", bus, "--nofork", "--nopidfile"]),
                                stdout=out, stderr=out)
    wait_until(lambda: subprocess.run(cmd(["test", "-S", "/run/dbus/system_bus_socket"])).returncode == 0,
               10, "D-Bus")
    with open(log, "w") as out:
        avahi = subprocess.Popen(
            cmd(["avahi-daemon", "-f", conf, "--no-drop-root", "--no-chroot", "--no-rlimits", "--debug"]),
            stdout=out, stderr=out)
    wait_until(lambda: "Server startup complete" in read_text(log), 15, "avahi-daemon")
    return [dbus, avahi]


def stop_all(procs):
    for p in procs:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
