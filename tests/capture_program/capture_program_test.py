# Capture against the real `tarrow-studio --headless`, as a hostile world
# treats it: a flood over one connection, a disk that is full (through the
# program's own fault layer, and a real small file system) with the program
# killed or told to quit meanwhile and started again after, a script reloaded
# while its old connection stays open, and a crowd of idle connections beside
# the script's. What the program stored is read back from its library; every
# event sent must be there once, in order, and every notice true.

import contextlib
import glob
import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

STUDIO = os.environ.get("TARROW_STUDIO_BIN")
# Bounds that keep a broken program from hanging the suite; nothing waits
# for a time, every wait is for a state.
START_SECONDS = 90.0
WAIT_SECONDS = 120.0
LOST_EVENTS_EXIT_CODE = 3


def wait_for(what, check, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.05)


def event(n, event_type="track_created"):
    return {"source": "control_surface", "event_type": event_type, "timestamp_ms": 1_700_000_000_000 + n,
            "track_name": "Track %d" % n}


def lines(events):
    return "".join(json.dumps(e) + "\n" for e in events).encode()


class Program(object):
    """One run of the program over the folders of a test."""

    def __init__(self, folders):
        self.folders = folders
        env = dict(os.environ)
        env.update({
            "TARROW_DATA_DIR": folders.data,
            "TARROW_LOG_DIR": folders.logs,
            "XDG_RUNTIME_DIR": folders.runtime,
            "TMPDIR": folders.tmp,
            "HOME": folders.home,
            "WINEPREFIX": os.path.join(folders.root, "prefix"),
            "TARROW_CAPTURE_PORT": "0",
            "TARROW_DISABLE_SERUM_OBSERVER": "1",
            "TARROW_TEST_HOOKS": "1",
        })
        self.process = subprocess.Popen([STUDIO, "--headless", "--port", "0"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = []
        ready = threading.Event()
        found = {}

        def read():
            for raw in self.process.stdout:
                line = raw.decode("utf-8", "replace")
                self.output.append(line)
                m = re.match(r"^Tarrow Studio TCP listener running on 127\.0\.0\.1:(\d+)$", line.strip())
                if m:
                    found["capture"] = int(m.group(1))
                m = re.match(r"^Tarrow Studio page: (\S+)$", line.strip())
                if m:
                    found["page"] = m.group(1)
                    ready.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not ready.wait(START_SECONDS) or "capture" not in found:
            self.kill()
            raise AssertionError("tarrow-studio did not start:\n" + "".join(self.output[-40:]))
        self.capture_port = found["capture"]
        launch = urllib.parse.urlsplit(found["page"])
        self.page_port = launch.port
        self.origin = "%s://%s" % (launch.scheme, launch.netloc)
        status, headers, _ = self.request("GET", launch.path + ("?" + launch.query if launch.query else ""))
        self.cookie = headers["set-cookie"].split(";")[0]

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.page_port, timeout=WAIT_SECONDS)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read().decode()
        finally:
            conn.close()

    def invoke(self, cmd, args=None):
        status, _, body = self.request("POST", "/__shell/invoke", json.dumps({"cmd": cmd, "args": args or {}}), {
            "Cookie": self.cookie, "Content-Type": "application/json", "Origin": self.origin})
        if status != 200:
            raise AssertionError("%s answered %d %s" % (cmd, status, body))
        return json.loads(body)

    def control(self, request):
        status, _, body = self.request("POST", "/__shell/test", json.dumps(request), {
            "Cookie": self.cookie, "Content-Type": "application/json"})
        if status != 200:
            raise AssertionError("test control %r answered %d %s" % (request, status, body))

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.capture_port))

    def send(self, events):
        with contextlib.closing(self.connect()) as s:
            s.sendall(lines(events))

    def metrics(self):
        return self.invoke("get_bridge_metrics")

    def notice(self):
        return self.invoke("get_library_notice")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        return self.wait()

    def terminate(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait()

    def wait(self):
        try:
            code = self.process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(10)
        self.process.stdout.close()
        return code

    def log(self):
        with open(os.path.join(self.folders.logs, "Tarrow.log"), encoding="utf-8", errors="replace") as f:
            return f.read()


class Folders(object):
    def __init__(self, root):
        self.root = root
        for name in ("data", "logs", "runtime", "tmp", "home"):
            path = os.path.join(root, name)
            os.makedirs(path, mode=0o700, exist_ok=True)
            setattr(self, name, path)


@unittest.skipUnless(STUDIO, "TARROW_STUDIO_BIN is not set")
class CaptureProgramTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarrow-capture-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.folders = Folders(self.root)
        self.programs = []
        self.addCleanup(self.stop_all)

    def start(self):
        program = Program(self.folders)
        self.programs.append(program)
        return program

    def stop_all(self):
        for program in self.programs:
            program.kill()

    def stored(self):
        """The stored events' times, in the order the library took them."""
        path = os.path.join(self.folders.data, "tarrow-studio.sqlite")
        with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)) as db:
            return [row[0] for row in db.execute(
                "SELECT timestamp_ms FROM events WHERE event_type != 'bridge_started' ORDER BY id")]

    def wait_stored(self, count):
        def enough():
            try:
                return len(self.stored()) >= count
            except sqlite3.Error:
                return False
        wait_for("%d stored events" % count, enough)
        return self.stored()

    def journals(self):
        return [p for folder in (self.folders.data, self.folders.runtime, self.folders.tmp)
                for p in glob.glob(os.path.join(folder, "tarrow-studio.capture-journal*"))]

    def assert_stored_once_in_order(self, numbers):
        self.assertEqual(self.stored(), [1_700_000_000_000 + n for n in numbers])

    def test_a_flood_over_one_connection_is_stored_whole_and_in_order(self):
        program = self.start()
        count = 60_000
        program.send([event(n, ("track_created", "parameter_changed", "beat_time_changed")[n % 3])
                      for n in range(count)])
        self.wait_stored(count)
        self.assert_stored_once_in_order(range(count))
        metrics = program.metrics()
        self.assertEqual((metrics["dropped_packets"], metrics["protected_dropped"], metrics["events_lost"]), (0, 0, 0))

    def test_a_full_disk_keeps_the_work_on_disk_through_a_kill_or_a_quit_and_a_restart(self):
        for end in ("kill", "quit"):
            with self.subTest(end=end):
                # A run the subtest before left behind would hold the instance.
                self.stop_all()
                before = len(self.stored()) if os.path.exists(os.path.join(self.folders.data,
                                                                            "tarrow-studio.sqlite")) else 0
                program = self.start()
                first = before
                program.send([event(n) for n in range(first, first + 100)])
                self.wait_stored(first + 100)
                program.control({"action": "library-fault", "fault": "full"})
                program.send([event(n) for n in range(first + 100, first + 3_100)])
                notice = wait_for("the notice of 3,000 waiting events",
                                  lambda: (lambda n: n if n and n.get("waiting") == 3_000 else None)(program.notice()))
                self.assertEqual(notice["kind"], "waiting")
                self.assertEqual(notice["text"], (
                    "Tarrow can't write to its library: the disk is full. Your work is kept on disk in %s and will be "
                    "stored when there is room. 3,000 events are waiting to be stored." % self.folders.runtime))
                self.assertTrue(self.journals())
                code = program.kill() if end == "kill" else program.terminate()
                if end == "quit":
                    self.assertEqual(code, 0, "".join(program.output[-20:]))
                self.start()
                self.wait_stored(first + 3_100)
                self.assert_stored_once_in_order(range(first + 3_100))
                wait_for("the journal removed", lambda: not self.journals())
                self.programs[-1].terminate()

    def test_with_nowhere_to_keep_them_the_events_are_held_in_memory_and_a_quit_says_how_many_are_lost(self):
        program = self.start()
        program.send([event(n) for n in range(10)])
        self.wait_stored(10)
        program.control({"action": "library-fault", "fault": "full",
                         "full_folders": [self.folders.runtime, self.folders.tmp]})
        program.send([event(n) for n in range(10, 510)])
        notice = wait_for("500 events held in memory",
                          lambda: (lambda n: n if n and n.get("in_memory") == 500 else None)(program.notice()))
        self.assertEqual(notice["text"], "Tarrow can't write to its library: the disk is full. 500 events are held "
                                         "in memory: keep Tarrow open until there is room.")
        self.assertEqual(self.journals(), [])
        self.assertEqual(program.terminate(), LOST_EVENTS_EXIT_CODE)
        self.assertIn("Tarrow Studio quit with 500 captured events that could be stored nowhere", program.log())
        self.start()
        self.assert_stored_once_in_order(range(10))

    def test_a_real_small_file_system_that_fills_loses_nothing(self):
        for end in ("kill", "quit"):
            with self.subTest(end=end):
                # A run the subtest before left behind would hold the instance.
                self.stop_all()
                data = os.path.join(self.root, "small-" + end)
                os.makedirs(data)
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tarrow-test", data],
                                         capture_output=True)
                if mounted.returncode != 0:
                    self.skipTest("this machine does not let the test mount a small file system: " +
                                  mounted.stderr.decode().strip())
                self.addCleanup(subprocess.run, ["umount", "-l", data])
                self.folders.data = data
                program = self.start()
                program.send([event(n) for n in range(100)])
                self.wait_stored(100)
                filler = os.path.join(data, "filler")
                with open(filler, "wb") as out:
                    with contextlib.suppress(OSError):
                        while True:
                            out.write(b"x" * 65536)
                            out.flush()
                sent = 100
                # What the library's log still has room for takes a few batches.
                while not program.notice():
                    program.send([event(n) for n in range(sent, sent + 500)])
                    sent += 500
                    wait_for("the lines read", lambda: program.metrics()["packets_received"] >= sent)
                notice = wait_for("everything kept", lambda: (lambda n: n if n.get("waiting", 0) > 0 and
                                                              n["waiting"] + len(self.stored()) >= sent else None)(
                    program.notice()))
                self.assertIn("the disk is full. Your work is kept on disk in " + self.folders.runtime,
                              notice["text"])
                code = program.kill() if end == "kill" else program.terminate()
                if end == "quit":
                    self.assertEqual(code, 0, "".join(program.output[-20:]))
                os.remove(filler)
                self.start()
                self.wait_stored(sent)
                self.assert_stored_once_in_order(range(sent))
                wait_for("the journal removed", lambda: not self.journals())
                self.programs[-1].terminate()

    def test_a_reloaded_script_is_heard_at_once_while_its_old_connection_stays_open(self):
        program = self.start()
        start = {"source": "control_surface", "event_type": "bridge_started", "payload": {"reconnect": False}}
        old = program.connect()
        self.addCleanup(old.close)
        old.sendall(lines([start] + [event(n) for n in range(10)]))
        self.wait_stored(10)
        # The old instance says nothing more and never closes its socket.
        reloaded = program.connect()
        self.addCleanup(reloaded.close)
        reloaded.sendall(lines([start] + [event(n) for n in range(10, 210)]))
        self.wait_stored(210)
        self.assert_stored_once_in_order(range(210))

    def test_a_crowd_of_idle_connections_never_closes_the_scripts_own(self):
        program = self.start()
        script = program.connect()
        self.addCleanup(script.close)
        script.sendall(lines([{"source": "control_surface", "event_type": "bridge_started"}] +
                             [event(n) for n in range(5)]))
        self.wait_stored(5)
        crowd = []
        self.addCleanup(lambda: [s.close() for s in crowd])
        for _ in range(1_000):
            crowd.append(program.connect())
        script.sendall(lines([event(n) for n in range(5, 55)]))
        self.wait_stored(55)
        self.assert_stored_once_in_order(range(55))
        script.setblocking(False)
        with self.assertRaises(BlockingIOError, msg="the program closed the script's connection"):
            script.recv(1)


if __name__ == "__main__":
    unittest.main()
