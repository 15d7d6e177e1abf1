#!/usr/bin/env python3
"""The program's native window on a virtual display (run under xvfb-run).

Starts the test build of gridlune-pc with a home of its own, waits for the main window to show
the interface, saves a screenshot of it, and checks the close behaviour, the start in the tray
with a tray host (a minimal one on a private session bus) and without one, a later start handing
over to the running program, and the exits through the tray's Quit and the close choice (exit
code 0, crash marker clean). Every service the program may call is pointed at the fake services
on this computer (started here), and each run checks that the program asked for no other host.

usage: desktop_smoke_test.py PROGRAM ARTIFACTS_DIR [FAKE_SERVICES]
"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PROGRAM, ARTIFACTS = sys.argv[1], sys.argv[2]
# Built beside the program wherever the desktop shell is.
TRAY_HOST = os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "gridlune-test-tray-host")
FAKE_SERVICES = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
    os.path.dirname(os.path.abspath(PROGRAM)), "..", "..", "tools", "fake-services",
    "gridlune-fake-services")
failures = []

# The fake services' ports are the ones the test build's HTTP allow list names.
FAKE_API_BASE, FAKE_HUB_BASE = "http://localhost:8080", "http://localhost:8787"
# The services the program knows by their production address alone: the fake hub stands in.
SERVICE_MAP = " ".join(f"{origin}={FAKE_HUB_BASE}" for origin in (
    "https://track-assets.gridlune.com", "https://images-static.iracing.com",
    "https://members-assets.iracing.com", "https://edge.gridlune.com"))
REFUSED_OUTSIDE = "test build: refused a request off this computer: "


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_fake_services():
    """The fake API and hub on their fixed ports; another run may hold them for a while."""
    end = time.time() + 240
    while True:
        fake = subprocess.Popen(
            [FAKE_SERVICES, "--api-port", "8080", "--hub-port", "8787", "--idle-exit", "900",
             "--instance", f"desktop-{os.getpid()}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        out = ""
        for line in fake.stdout:
            out += line
            if "hub-port" in out:
                return fake
        fake.wait()
        if time.time() > end:
            raise SystemExit("the fake services' ports stay taken")
        time.sleep(1)


def point_settings_at_fakes(home):
    """The API and hub settings of the home's config.json, unless set there already."""
    root = os.path.join(home, "Documents", "gridlune")
    os.makedirs(root, exist_ok=True)
    path = os.path.join(root, "config.json")
    config = {}
    if os.path.exists(path):
        with open(path) as f:
            config = json.load(f)
    config.setdefault("bizServer", FAKE_API_BASE)
    config.setdefault("fsServer", FAKE_HUB_BASE)
    with open(path, "w") as f:
        json.dump(config, f)


def program_env(home, display=True, bus=None):
    point_settings_at_fakes(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               GRIDLUNE_TEST_SERVICE_MAP=SERVICE_MAP)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus started on it
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    return env


class TrayHost:
    """A session bus of its own with a minimal tray host on it (a desktop's panel)."""

    def __init__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.host = subprocess.Popen([TRAY_HOST], env=env, stdout=subprocess.PIPE, text=True)
        self.lines = []
        ready = threading.Event()

        def read():
            for line in self.host.stdout:
                self.lines.append(line.strip())
                if line.strip() == "ready":
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(20) or "ready" not in self.lines:
            self.close()
            raise SystemExit("the tray host did not start: " + "; ".join(self.lines))

    def registered(self):
        return any(l.startswith("registered ") for l in self.lines)

    def close(self):
        for proc in (self.host, self.bus):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()


def later_start(home, args=(), display=True, bus=None):
    """A second start of the program with the same home: its exit code and output."""
    try:
        done = subprocess.run([PROGRAM, *args], env=program_env(home, display, bus),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout


class Program:
    def __init__(self, home, args=(), display=True, bus=None):
        self.port = free_port()
        env = program_env(home, display, bus)
        self.proc = subprocess.Popen(
            [PROGRAM, "--port", str(self.port), *args],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.token = None
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                self.lines.append(line.rstrip("\n"))
                if self.token is None and line.startswith("http://"):
                    self.token = line.strip().split("#gl=")[1]
                    ready.set()
            ready.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not ready.wait(30) or self.token is None:
            raise SystemExit("the program printed no address:\n" + "\n".join(self.lines))
        self.origin = f"http://127.0.0.1:{self.port}"

    def request(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data,
                                     method="GET" if body is None else "POST",
                                     headers={"X-GL-Token": self.token})
        with urllib.request.urlopen(req, timeout=30) as reply:
            return reply.read()

    def window(self, action, **extra):
        return self.request("/__gl/test/window", {"action": action, **extra})

    def state(self):
        return json.loads(self.window("state"))

    def invoke(self, cmd, args):
        return json.loads(self.request("/__gl/invoke", {"cmd": cmd, "args": args}))

    def wait_until(self, what, predicate, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                if predicate():
                    return True
            except OSError:
                pass
            time.sleep(0.2)
        return check(False, what)

    def wait_exit(self, timeout=20):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        self.reader.join(10)
        asked = sorted({l[len(REFUSED_OUTSIDE):] for l in self.lines
                        if l.startswith(REFUSED_OUTSIDE)})
        check(not asked, "no host off this computer was asked: " + ", ".join(asked))
        return code


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


def save(name, data):
    os.makedirs(ARTIFACTS, exist_ok=True)
    with open(os.path.join(ARTIFACTS, name), "wb") as f:
        f.write(data)


def marker_is_clean(home):
    marker = os.path.join(home, "Documents", "gridlune", "analytics", "session.json")
    return os.path.exists(marker) and os.path.getsize(marker) == 0


def shown_and_closed(home):
    p = Program(home)
    p.wait_until("the main window shows the loaded interface",
                 lambda: (lambda s: s["visible"] and s["loaded"])(p.state()))
    state = p.state()
    check(state["width"] == 1440 and state["height"] == 900, f"1440x900, got {state}")
    check(not state["decorated"], "no native frame")
    check(state["uri"] == p.origin + "/", f"the address carries no token: {state['uri']}")
    # The page's own calls carry the token the window handed it at document start.
    p.wait_until("the page calls the program with its window's token",
                 lambda: json.loads(p.request("/__gl/test/calls")).get("main"))

    # The interface draws its frame once its start-up requests are answered.
    time.sleep(3.0)
    shot = p.window("screenshot")
    save("main-window.png", shot)
    check(png_size(shot) == (1440, 900), "screenshot of the window saved")

    # The page cannot leave our origin nor open windows of its own.
    for uri in ("http://127.0.0.1:1/", "https://example.com/", "file:///etc/passwd",
                "data:text/html,<p>x</p>"):
        p.window("navigate", item=uri)
    p.window("script", item="window.open('https://example.com/', '_blank');"
                            "window.open('/', 'other'); location.href = 'about:blank';")
    time.sleep(1.5)
    state = p.state()
    check(state["uri"] == p.origin + "/" and state["windows"] == ["main"],
          f"navigation off our origin and page-made windows are refused: {state}")

    # The log window: a native window of its own, with its own token, closed with the main
    # window's close request even when the main window stays.
    opened = json.loads(p.window("open-inspect"))
    check(opened == {"label": "inspect", "native": True}, f"the log window opens natively: {opened}")
    p.wait_until("the log window loads our page",
                 lambda: (lambda s: s["loaded"] and s["visible"])(
                     json.loads(p.window("state", label="inspect"))))
    again = json.loads(p.window("open-inspect"))
    check(again == opened, "opening it again brings the same window forward")
    check(p.state()["windows"] == ["inspect", "main"], "two windows")

    # closeBehavior ask: the close is prevented and the page asks its question.
    reply = json.loads(p.window("close"))
    check(reply == {"prevented": True}, f"a close request is held for the question: {reply}")
    asked = shot
    end = time.time() + 20
    while time.time() < end and asked == shot:
        time.sleep(0.5)
        asked = p.window("screenshot")
    time.sleep(1.0)  # the dialog's opening animation
    asked = p.window("screenshot")
    save("close-requested.png", asked)
    check(asked != shot, "the page shows its close question")
    check(p.state()["visible"], "the main window is still there")
    check(p.state()["windows"] == ["main"], "the log window has been closed")

    p.window("tray", item="tray-quit")
    code = p.wait_exit()
    check(code == 0, f"Quit in the tray ends the program with 0 (got {code})")
    check(marker_is_clean(home), "the crash marker is clean after Quit")
    errors = [l for l in p.lines if "CRITICAL" in l or "[ERROR]" in l]
    check(not errors, "no error lines: " + "; ".join(errors))


def minimize_to_tray_at_start(home):
    root = os.path.join(home, "Documents", "gridlune")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "config.json"), "w") as f:
        json.dump({"minimizeToTrayOnStartup": True}, f)


def exit_by_close_choice(p, home):
    reply = p.invoke("handle_close_choice", {"choice": "exit", "remember": False})
    check(reply == {"ok": None}, f"handle_close_choice answers null: {reply}")
    code = p.wait_exit()
    check(code == 0, f"the exit choice ends the program with 0 (got {code})")
    check(marker_is_clean(home), "the crash marker is clean after the exit choice")


def starts_in_tray(home, tray):
    """Started at login with minimize-to-tray, with a tray host: hidden, and a later start by
    the user brings the window forward."""
    minimize_to_tray_at_start(home)
    p = Program(home, ["--autostart"], bus=tray.address)
    p.wait_until("the page loads in the hidden window",
                 lambda: p.state()["loaded"])
    time.sleep(0.5)
    check(p.state()["tray"] and tray.registered(), "the tray host shows the program's icon")
    check(not p.state()["visible"], "started at login with minimize-to-tray: the window stays hidden")
    check(any("驻留系统托盘" in l for l in p.lines), "the tray start is logged")

    code, out = later_start(home, bus=tray.address)
    check(code == 0 and out == "", f"a later start hands over and ends with 0: {code} {out!r}")
    p.wait_until("the later start brought the main window forward",
                 lambda: p.state()["visible"])
    time.sleep(1.0)
    shot = p.window("screenshot")
    save("brought-forward.png", shot)
    # With a tray the close question offers the tray (without one, see close-requested.png).
    check(json.loads(p.window("close")) == {"prevented": True}, "a close request is held")
    asked = shot
    end = time.time() + 20
    while time.time() < end and asked == shot:
        time.sleep(0.5)
        asked = p.window("screenshot")
    time.sleep(1.0)
    save("close-requested-with-tray.png", p.window("screenshot"))
    code, out = later_start(home, ["--headless"], bus=tray.address)
    address = out.strip()
    check(code == 0 and address.startswith(p.origin + "/#gl=") and len(out.splitlines()) == 1,
          f"a later --headless start prints the running program's address: {code} {out!r}")
    who = urllib.request.Request(p.origin + "/__gl/window",
                                 headers={"X-GL-Token": address.split("#gl=")[-1]})
    with urllib.request.urlopen(who, timeout=30) as reply:
        check(json.loads(reply.read()) == {"label": "main"}, "the address is the main window's")
    channel = os.path.join(home, "Documents", "gridlune", "instance.json")
    check(os.stat(channel).st_mode & 0o777 == 0o600, "the channel is readable by its user alone")
    exit_by_close_choice(p, home)
    check(not os.path.exists(channel), "the channel goes with the program")


def starts_minimized_without_tray(home):
    """Started at login with minimize-to-tray where no tray host answers: minimized, never
    hidden; a later start still brings it forward."""
    minimize_to_tray_at_start(home)
    p = Program(home, ["--autostart"])
    p.wait_until("without a tray host the window is shown (minimized), never hidden",
                 lambda: (lambda s: s["visible"] and s["loaded"])(p.state()))
    check(not p.state()["tray"], "no tray host")
    check(any("系统托盘不可用" in l for l in p.lines), "the missing tray is logged")
    time.sleep(2.0)
    save("started-without-tray.png", p.window("screenshot"))
    code, out = later_start(home)
    check(code == 0 and out == "", f"a later start hands over and ends with 0: {code} {out!r}")
    check(p.state()["visible"], "the window is still there")
    exit_by_close_choice(p, home)


def unknown_argument(home, tray):
    """An argument that only begins with --autostart is no login start: the window shows."""
    minimize_to_tray_at_start(home)
    p = Program(home, ["--autostartX"], bus=tray.address)
    p.wait_until("started with --autostartX the window is shown",
                 lambda: (lambda s: s["visible"] and s["loaded"])(p.state()))
    p.window("tray", item="tray-quit")
    code = p.wait_exit()
    check(code == 0, f"Quit in the tray ends it with 0 (got {code})")


fake_services = start_fake_services()
with tempfile.TemporaryDirectory() as home:
    shown_and_closed(home)
def without_display(home):
    p = Program(home, display=False)
    check(any("no display" in l for l in p.lines), "without a display the program says so")
    reply = p.invoke("is_dev_mode", {})
    check(reply == {"ok": False}, f"and serves the interface at the printed address: {reply}")
    address = next(l for l in p.lines if l.startswith("http://"))
    for args in (["--headless"], []):
        code, out = later_start(home, args, display=False)
        check(code == 0 and out == address + "\n",
              f"a later start {args} prints the running program's address: {code} {out!r}")
    p.proc.terminate()
    code = p.wait_exit()
    check(code == 0, f"a termination request ends it with 0 (got {code})")
    check(marker_is_clean(home), "the crash marker is clean after a termination request")


tray = TrayHost()
try:
    with tempfile.TemporaryDirectory() as home:
        starts_in_tray(home, tray)
    with tempfile.TemporaryDirectory() as home:
        unknown_argument(home, tray)
finally:
    tray.close()
with tempfile.TemporaryDirectory() as home:
    starts_minimized_without_tray(home)
with tempfile.TemporaryDirectory() as home:
    without_display(home)
fake_services.terminate()
fake_services.wait(20)

sys.exit(1 if failures else 0)
