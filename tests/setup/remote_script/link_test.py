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
        self.ended = []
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
            self.ended.append(False)
            self.current = sock
            threading.Thread(target=self._read, args=(sock, lines, len(self.ended) - 1), daemon=True).start()

    def _read(self, sock, lines, index):
        buffered = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except OSError:
                return
            if not chunk:
                self.ended[index] = True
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

    def test_lines_wait_for_a_connection_and_a_lost_one_loses_none(self):
        link = Link(address=self.listener.address, first_retry=0.05, watch_seconds=0.05)
        self.assertTrue(link.send(b"before\n"))  # held until Tarrow is there
        self.assertFalse(link.send(b"heartbeat\n", keep=False))  # only worth sending live
        link.start()
        self.addCleanup(link.stop)
        wait_for(lambda: link.connected, "the first connection")
        self.assertEqual(link.connection_serial, 1)
        for n in range(3):
            self.assertTrue(link.send(b"line %d\n" % n))
        wait_for(lambda: len(self.listener.lines_of(0)) == 4, "four lines")
        self.assertEqual(self.listener.lines_of(0), [b"before", b"line 0", b"line 1", b"line 2"])

        self.listener.drop_current()
        # What is handed over while the connection is gone goes out on the next.
        for n in range(3, 40):
            link.send(b"line %d\n" % n)
            time.sleep(0.002)
        wait_for(lambda: link.connection_serial == 2, "the second connection")
        wait_for(lambda: b"line 39" in self.listener.lines_of(1), "the last line on the new connection")
        arrived = self.listener.lines_of(0) + self.listener.lines_of(1)
        for n in range(40):
            self.assertIn(b"line %d" % n, arrived)
        self.assertEqual(link.dropped, [0, 0, 0])

    def test_an_error_the_thread_did_not_foresee_does_not_end_capture(self):
        # As 2.7's select.error, which is no OSError there.
        class Unforeseen(Exception):
            pass

        real = link_module.select.select
        failures = []

        def select(*args):
            if not failures:
                failures.append(True)
                raise Unforeseen("bad file descriptor")
            return real(*args)

        link_module.select.select = select
        self.addCleanup(setattr, link_module.select, "select", real)
        link = Link(address=self.listener.address, first_retry=0.05, watch_seconds=0.05)
        link.start()
        self.addCleanup(link.stop)
        link.send(b"first\n")
        wait_for(lambda: b"first" in self.listener.lines_of(0) + self.listener.lines_of(1), "the line")
        self.assertTrue(failures)
        self.assertTrue(any("bad file descriptor" in status for status in link.statuses))
        link.send(b"second\n")
        wait_for(lambda: b"second" in self.listener.lines_of(len(self.listener.connections) - 1), "the next line")

    def test_the_clock_of_python_2_never_steps_back(self):
        from Tarrow import compat
        readings = iter([100.0, 101.0, 40.0, 41.5, 42.0])
        saved = compat._monotonic, compat.time.time, list(getattr(compat, "_wall", []))
        compat._monotonic, compat.time.time = None, lambda: next(readings)
        try:
            seen = [compat.monotonic() for _ in range(5)]
        finally:
            compat._monotonic, compat.time.time = saved[0], saved[1]
            if saved[2]:
                compat._wall[:] = saved[2]
        self.assertEqual(seen, [100.0, 101.0, 101.0, 102.5, 103.0])

    def test_a_line_handed_over_as_the_link_stops_still_goes_out(self):
        # The last line of a session and the stop come together, and may both
        # arrive just after the thread found nothing to send.
        link = Link(address=self.listener.address, first_retry=0.05, watch_seconds=0.05)
        look = link._next_line
        raced = []

        def next_line(wait):
            item = look(wait)
            if item is None and not raced:
                raced.append(True)
                link.send(b"bridge_stopped\n")
                link.stop()
            return item

        link._next_line = next_line
        link.start()
        self.addCleanup(link.stop)
        link.join(WAIT_SECONDS)
        wait_for(lambda: self.listener.lines_of(0) == [b"bridge_stopped"], "the last line")

    def test_while_away_the_least_important_lines_go_first(self):
        link = Link(address=("127.0.0.1", 9), buffer_lines=4)
        for name, kind in (("c1", 2), ("i1", 1), ("k1", 0), ("c2", 2), ("i2", 1), ("c3", 2), ("k2", 0)):
            link.send(name.encode() + b"\n", kind)
        held = [item[0] for item in link._lines]
        self.assertEqual(held, [b"i1\n", b"k1\n", b"i2\n", b"k2\n"])
        self.assertEqual(link.dropped, [0, 0, 3])
        link.send(b"k3\n", 0)
        link.send(b"k4\n", 0)
        link.send(b"k5\n", 0)
        self.assertEqual([item[0] for item in link._lines], [b"k2\n", b"k3\n", b"k4\n", b"k5\n"])
        self.assertEqual(link.dropped, [1, 2, 3])
        # A Coalescible line on its way is given up by no other line.
        sending = Link(address=("127.0.0.1", 9), buffer_lines=3)
        sending.send(b"c1\n", 2)
        sending._next_line(0)
        for name in (b"k1", b"k2", b"k3"):
            sending.send(name + b"\n", 0)
        self.assertEqual([item[0] for item in sending._lines], [b"c1\n", b"k1\n", b"k2\n", b"k3\n"])
        self.assertEqual(sending.dropped, [0, 0, 0])
        sending.send(b"c2\n", 2)
        self.assertEqual(sending.dropped, [0, 0, 1])
        sending.send(b"k4\n", 0)
        self.assertEqual([item[0] for item in sending._lines], [b"c1\n", b"k2\n", b"k3\n", b"k4\n"])
        small = Link(address=("127.0.0.1", 9), buffer_bytes=10)
        small.send(b"123456\n", 2)
        small.send(b"abcdef\n", 1)
        self.assertEqual([item[0] for item in small._lines], [b"abcdef\n"])

    def test_a_reloaded_script_takes_over_the_connection_and_what_it_held(self):
        self.addCleanup(link_module._shared.clear)
        old = Link(address=self.listener.address, first_retry=0.05)
        old.send(b"held\n")
        setattr(sys, link_module._PROCESS_SLOT, old)
        os.environ["TARROW_CAPTURE_PORT"] = str(self.listener.address[1])
        self.addCleanup(os.environ.pop, "TARROW_CAPTURE_PORT", None)
        link_module._shared[:] = []
        new = link_module.shared_link()
        self.addCleanup(new.stop)
        self.assertIsNot(new, old)
        self.assertTrue(old._stopping)
        wait_for(lambda: self.listener.lines_of(0) == [b"held"], "the held line on the new link")
        self.assertEqual(len(self.listener.connections), 1)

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
        os.utime(path, (1, 1700000000.5))
        wait_for(lambda: list(link.saves) == [path], "the save")
        os.rename(path, path + ".moved")
        wait_for(lambda: list(link.file_changes) == [(path, False)], "the file gone")
        os.rename(path + ".moved", path)
        wait_for(lambda: list(link.file_changes)[-1:] == [(path, True)], "the file back")

    def test_the_surfaces_of_one_live_share_one_connection_that_ends_with_the_last(self):
        os.environ["TARROW_CAPTURE_PORT"] = str(self.listener.address[1])
        self.addCleanup(os.environ.pop, "TARROW_CAPTURE_PORT", None)
        self.addCleanup(link_module._shared.clear)
        first = Tarrow.create_instance(L.CInstance(L.a_small_set("/music/A.als")))
        link = link_module._shared[0]
        self.addCleanup(link.stop)
        wait_for(lambda: link.connected, "the connection")
        first.update_display()
        second = Tarrow.create_instance(L.CInstance(L.a_small_set("/music/B.als")))
        second.update_display()
        self.assertIs(link_module._shared[0], link)

        def started_sets(connection):
            return [line for line in self.listener.lines_of(connection) if b'"bridge_started"' in line]

        wait_for(lambda: len(started_sets(0)) == 2, "both surfaces announcing")
        self.assertIn(b"/music/B.als", started_sets(0)[1])
        first.disconnect()
        second.update_display()
        self.assertFalse(link._stopping)
        second.disconnect()
        # Nothing speaks for the set any more: the connection closes.
        wait_for(lambda: self.listener.ended[0], "the connection closed")
        self.assertIn(b'"bridge_stopped"', self.listener.lines_of(0)[-1])
        self.assertEqual(len(self.listener.connections), 1)

    def test_the_surface_of_the_next_set_speaks_on_a_connection_of_its_own(self):
        # Live opens another set: the old surface goes, then a new one comes.
        os.environ["TARROW_CAPTURE_PORT"] = str(self.listener.address[1])
        self.addCleanup(os.environ.pop, "TARROW_CAPTURE_PORT", None)
        self.addCleanup(link_module._shared.clear)
        first = Tarrow.create_instance(L.CInstance(L.a_small_set("/music/A.als")))
        old = link_module._shared[0]
        wait_for(lambda: old.connected, "the connection")
        first.update_display()
        wait_for(lambda: b'"bridge_started"' in b"".join(self.listener.lines_of(0)), "the first surface announcing")
        first.disconnect()
        second = Tarrow.create_instance(L.CInstance(L.a_small_set("/music/B.als")))
        self.addCleanup(second.disconnect)
        new = link_module._shared[0]
        self.assertIsNot(new, old)
        wait_for(lambda: self.listener.ended[0], "the old connection closed")
        wait_for(lambda: new.connected, "the new connection")
        second.update_display()

        def of_type(kind):
            return [line for n in range(len(self.listener.connections)) for line in self.listener.lines_of(n)
                    if (b'"%s"' % kind) in line]

        wait_for(lambda: len(of_type(b"bridge_started")) == 2, "the new surface announcing")
        self.assertEqual(len(of_type(b"bridge_stopped")), 1)
        self.assertIn(b"/music/B.als", of_type(b"bridge_started")[1])
        self.assertTrue(any(b"/music/B.als" in line for line in self.listener.lines_of(1)))
        self.assertEqual(len(self.listener.connections), 2)

    def test_the_capture_port_follows_the_environment(self):
        for text, port in (("", 9001), ("9123", 9123), ("0", 9001), ("70000", 9001), ("x", 9001)):
            os.environ["TARROW_CAPTURE_PORT"] = text
            self.assertEqual(capture_address(), ("127.0.0.1", port), text)
        del os.environ["TARROW_CAPTURE_PORT"]


if __name__ == "__main__":
    unittest.main()
