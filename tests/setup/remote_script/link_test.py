# The link's thread against a loopback listener of the test's own: lines go
# out only while connected, a lost connection is opened again, and a save
# of the watched file is noticed.

import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("TARROW_SCRIPT_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..",
                                                                    "remote-script")))

sys.path.insert(0, os.path.dirname(__file__))

import live_stand_in as L  # noqa: E402

L.install_live_module()

import Tarrow  # noqa: E402
from Tarrow import link as link_module  # noqa: E402
from Tarrow.link import Link, capture_address  # noqa: E402

WAIT_SECONDS = 10.0


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


class Listener(object):
    """Accepts connections one after another and keeps the lines of each."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.address = self.server.getsockname()
        self.connections = []
        self.current = None
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            lines = []
            self.connections.append(lines)
            self.current = sock
            threading.Thread(target=self._read, args=(sock, lines), daemon=True).start()

    def _read(self, sock, lines):
        buffered = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buffered += chunk
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                lines.append(line)

    def lines_of(self, connection):
        """The lines of the n-th connection so far (none before it is accepted)."""
        return list(self.connections[connection]) if len(self.connections) > connection else []

    def drop_current(self):
        self.current.shutdown(socket.SHUT_RDWR)
        self.current.close()

    def close(self):
        self.server.close()


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.listener = Listener()
        self.addCleanup(self.listener.close)

    def test_lines_go_out_only_over_an_open_connection_which_is_opened_again_when_lost(self):
        link = Link(address=self.listener.address, first_retry=0.05, watch_seconds=0.05)
        self.assertFalse(link.send(b"before\n"))  # nobody to send to yet: dropped, never queued
        link.start()
        self.addCleanup(link.stop)
        wait_for(lambda: link.connected, "the first connection")
        self.assertEqual(link.connection_serial, 1)
        for n in range(3):
            self.assertTrue(link.send(b"line %d\n" % n))
        wait_for(lambda: len(self.listener.lines_of(0)) == 3, "three lines")
        self.assertEqual(self.listener.lines_of(0), [b"line 0", b"line 1", b"line 2"])

        self.listener.drop_current()
        # The loss shows when a line cannot go; the link then connects anew.
        wait_for(lambda: (link.send(b"probe\n") or True) and link.connection_serial == 2, "the second connection")
        self.assertTrue(link.send(b"after\n"))
        wait_for(lambda: b"after" in self.listener.lines_of(1), "a line on the new connection")
        self.assertNotIn(b"before", self.listener.lines_of(1))
        self.assertGreaterEqual(link.dropped, 1)

    def test_a_changed_modification_time_of_the_watched_set_is_a_save(self):
        folder = tempfile.mkdtemp()
        path = os.path.join(folder, "Night Drive.als")
        with open(path, "wb") as out:
            out.write(b"set")
        link = Link(address=self.listener.address, first_retry=0.05, watch_seconds=0.02)
        link.watch_path = path
        link.start()
        self.addCleanup(link.stop)
        # The thread looks at the file before it first connects.
        wait_for(lambda: link.connected, "the connection")
        self.assertEqual(list(link.saves), [])
        os.utime(path, ns=(1, 1700000000123456789))
        wait_for(lambda: list(link.saves) == [path], "the save")

    def test_the_surfaces_of_one_live_share_one_connection(self):
        os.environ["TARROW_CAPTURE_PORT"] = str(self.listener.address[1])
        self.addCleanup(os.environ.pop, "TARROW_CAPTURE_PORT", None)
        self.addCleanup(link_module._shared.clear)
        first = Tarrow.create_instance(L.CInstance(L.a_small_set("/music/A.als")))
        link = link_module._shared[0]
        self.addCleanup(link.stop)
        wait_for(lambda: link.connected, "the connection")
        first.update_display()
        # Live opens another set: the old surface goes, a new one comes.
        first.disconnect()
        second = Tarrow.create_instance(L.CInstance(L.a_small_set("/music/B.als")))
        self.addCleanup(second.disconnect)
        second.update_display()
        self.assertIs(link_module._shared[0], link)

        def started_sets():
            return [line for line in self.listener.lines_of(0) if b'"bridge_started"' in line]

        wait_for(lambda: len(started_sets()) == 2, "both surfaces announcing")
        self.assertEqual(len(self.listener.connections), 1)
        self.assertIn(b"/music/B.als", started_sets()[1])

    def test_the_capture_port_follows_the_environment(self):
        for text, port in (("", 9001), ("9123", 9123), ("0", 9001), ("70000", 9001), ("x", 9001)):
            os.environ["TARROW_CAPTURE_PORT"] = text
            self.assertEqual(capture_address(), ("127.0.0.1", port), text)
        del os.environ["TARROW_CAPTURE_PORT"]


if __name__ == "__main__":
    unittest.main()
