# The connection to Tarrow Studio's capture listener, on a thread of its own
# so that Live's thread never waits for the network. Live's side only hands
# over finished lines; this thread sends them in order, holds them while
# Tarrow Studio is away (up to a bound, giving up the least important first)
# and sends them once it is back, so that a reconnect loses nothing. It also
# watches the set's file, whose modification time changes when the producer
# saves.
#
# The thread never touches Live: no Live object, no c_instance, no logging
# through Live. What it has to say goes into `statuses`, which Live's tick
# reads and logs.

from __future__ import absolute_import, division

import collections
import os
import select
import socket
import sys
import threading

from . import compat
from .catalogue import COALESCIBLE_CLASS, CRITICAL_CLASS, IMPORTANT_CLASS

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 9001
# What is held while Tarrow Studio is away: at most this many lines and bytes.
BUFFER_LINES = 4096
BUFFER_BYTES = 16 * 1024 * 1024
FIRST_RETRY_SECONDS = 1.0
LONGEST_RETRY_SECONDS = 10.0
CONNECT_TIMEOUT_SECONDS = 2.0
SEND_TIMEOUT_SECONDS = 10.0
WATCH_SECONDS = 1.0
# How often an idle connection is looked at for having been closed.
IDLE_CHECK_SECONDS = 0.5
# A line the listener would refuse as too long is better not sent at all.
LINE_LIMIT_BYTES = 4 * 1024 * 1024
# select.error is an OSError from Python 3.3, a class of its own in 2.7.
SOCKET_ERRORS = (socket.error, select.error, OSError, IOError, ValueError)


def capture_address():
    """The listener's address; TARROW_CAPTURE_PORT moves it, as it moves Tarrow's."""
    text = os.environ.get("TARROW_CAPTURE_PORT", "")
    try:
        port = int(text)
    except ValueError:
        port = 0
    if not 0 < port < 65536:
        port = DEFAULT_PORT
    return (DEFAULT_HOST, port)


_shared = []
# Where the link of this Live process is kept across a reload of the script's
# modules, so a reload never leaves a second thread and connection behind.
_PROCESS_SLOT = "_tarrow_capture_link"


def shared_link():
    """The one link of this Live process, held by one more surface: Live
    makes a new surface for every set it opens, and while any runs they all
    speak over the same connection. When the last lets go the link stops
    (its connection closes once what it holds is out), so the next surface,
    or a reloaded script, starts a link of its own and takes over what the
    last one still held."""
    if not _shared or _shared[0].stopping():
        link = Link()
        previous = _shared[0] if _shared else getattr(sys, _PROCESS_SLOT, None)
        if previous is not None and previous is not link:
            try:
                link.adopt(previous.hand_over())
            except Exception:
                pass
        setattr(sys, _PROCESS_SLOT, link)
        link.start()
        _shared[:] = [link]
    _shared[0].hold()
    return _shared[0]


class Link(object):
    def __init__(self, address=None, watch_seconds=WATCH_SECONDS, first_retry=FIRST_RETRY_SECONDS, connect=None,
                 buffer_lines=BUFFER_LINES, buffer_bytes=BUFFER_BYTES):
        self._address = address or capture_address()
        self._first_retry = first_retry
        self._watch_seconds = watch_seconds
        self._connect = connect or (lambda address: socket.create_connection(address, CONNECT_TIMEOUT_SECONDS))
        self._buffer_lines = buffer_lines
        self._buffer_bytes = buffer_bytes
        # Lines waiting, oldest first: [bytes, class, keep]. A line that is not
        # kept (a heartbeat, a whole-set snapshot) is only worth sending on the
        # connection it was made for.
        self._lines = collections.deque()
        self._bytes = 0
        self._in_flight = None
        self._wake = threading.Condition()
        self._stopping = False
        self._holders = 0
        self._thread = None
        self._sock = None
        # Read by Live's thread without a lock: single values swapped whole.
        self.connected = False
        self.connection_serial = 0
        self.dropped = [0, 0, 0]
        self.watch_path = None
        # Filled by this thread, drained by Live's tick.
        self.saves = collections.deque()
        self.file_changes = collections.deque()
        self.statuses = collections.deque(maxlen=64)

    def start(self):
        if self._thread is None:
            self._thread = threading.Thread(target=self._run, name="Tarrow link")
            self._thread.daemon = True
            self._thread.start()

    def send(self, line, kind=IMPORTANT_CLASS, keep=True):
        """Hands one line (bytes ending in a line feed) to the thread; never blocks.
        Answers whether the line is on its way."""
        if len(line) > LINE_LIMIT_BYTES:
            self._count_drop(kind)
            return False
        if not keep and not self.connected:
            return False
        with self._wake:
            self._lines.append([line, kind, keep])
            self._bytes += len(line)
            # The bound is on the lines waiting: the one on its way cannot be
            # given up, and counting it would give up a more important one.
            flight = self._in_flight
            if flight is not None and self._lines[0] is flight:
                lines, size = 1, len(flight[0])
            else:
                lines = size = 0
            while len(self._lines) - lines > self._buffer_lines or self._bytes - size > self._buffer_bytes:
                if not self._drop_one():
                    break
            self._wake.notify()
        return True

    def pending(self):
        with self._wake:
            return len(self._lines)

    def stop(self):
        """Ends the thread after what is queued has gone out (or could not)."""
        with self._wake:
            self._stopping = True
            self._wake.notify()

    def stopping(self):
        return self._stopping

    def hold(self):
        with self._wake:
            self._holders += 1

    def release(self):
        """One surface lets go; the last to do so stops the link."""
        with self._wake:
            self._holders -= 1
            if self._holders <= 0:
                self._stopping = True
                self._wake.notify()

    def join(self, seconds):
        if self._thread is not None:
            self._thread.join(seconds)

    def hand_over(self):
        """Stops this link at once and gives up the lines it still holds."""
        with self._wake:
            self._stopping = True
            lines, self._lines = list(self._lines), collections.deque()
            self._bytes = 0
            self._wake.notify()
        sock = self._sock
        if sock is not None:
            self._close(sock)
        return [item for item in lines if item[2]]

    def adopt(self, items):
        with self._wake:
            for item in items:
                self._lines.append(item)
                self._bytes += len(item[0])

    # ------------------------------------------------------------------ holding

    def _count_drop(self, kind):
        self.dropped[min(max(kind, 0), 2)] += 1

    def _drop_one(self):
        """Gives up the oldest line of the least important class held."""
        for kind in (COALESCIBLE_CLASS, IMPORTANT_CLASS, CRITICAL_CLASS):
            for index, item in enumerate(self._lines):
                if item[1] >= kind and item is not self._in_flight:
                    del self._lines[index]
                    self._bytes -= len(item[0])
                    self._count_drop(item[1])
                    return True
        return False

    def _next_line(self, wait):
        with self._wake:
            if not self._lines and not self._stopping and wait > 0:
                self._wake.wait(wait)
            if not self._lines:
                return None
            self._in_flight = self._lines[0]
            return self._in_flight

    def _stopped_with_nothing_held(self):
        """Whether the thread may end: stopping, and no line handed over since
        it last looked (the last line and the stop often come together)."""
        with self._wake:
            return self._stopping and not self._lines

    def _sent(self, item):
        with self._wake:
            self._in_flight = None
            if self._lines and self._lines[0] is item:
                self._lines.popleft()
                self._bytes -= len(item[0])

    def _unsent(self):
        with self._wake:
            self._in_flight = None

    def _forget_unkept(self):
        with self._wake:
            kept = collections.deque(item for item in self._lines if item[2])
            self._bytes = sum(len(item[0]) for item in kept)
            self._lines = kept

    # ------------------------------------------------------------------ thread

    def _run(self):
        # Whatever goes wrong, capture goes on: the connection is opened
        # again and the line that was on its way is sent whole on the next.
        while True:
            try:
                self._serve()
                return
            except Exception as error:
                self.statuses.append("the link to Tarrow Studio failed (%s); it connects again" % (error,))
                self._unsent()
                sock = self._sock
                if sock is not None:
                    self._close(sock)
                with self._wake:
                    if self._stopping:
                        return
                    self._wake.wait(self._first_retry)

    def _serve(self):
        sock = None
        retry = self._first_retry
        next_attempt = 0.0
        next_watch = 0.0
        watched = {}
        while True:
            now = compat.monotonic()
            if now >= next_watch:
                watched = self._watch(watched)
                next_watch = now + self._watch_seconds
            if sock is None:
                if self._stopping:
                    return
                if now >= next_attempt:
                    sock = self._open()
                    if sock is None:
                        next_attempt = now + retry
                        retry = min(retry * 2, LONGEST_RETRY_SECONDS)
                    else:
                        retry = self._first_retry
                        continue
                with self._wake:
                    if not self._stopping:
                        self._wake.wait(max(0.01, min(next_attempt, next_watch) - compat.monotonic()))
                continue
            item = self._next_line(min(IDLE_CHECK_SECONDS, max(0.0, next_watch - compat.monotonic())))
            if item is None:
                if self._closed_by_peer(sock):
                    sock = self._lost(sock, "Tarrow Studio closed the connection")
                    next_attempt = compat.monotonic() + retry
                elif self._stopped_with_nothing_held():
                    self._close(sock)
                    return
                continue
            if self._closed_by_peer(sock):
                # Not sent into a connection that is gone: it goes on the next.
                self._unsent()
                sock = self._lost(sock, "Tarrow Studio closed the connection")
                next_attempt = compat.monotonic() + retry
                continue
            try:
                sock.sendall(item[0])
            except SOCKET_ERRORS as error:
                # Sent again whole on the next connection: the listener drops
                # the piece of a line a closed connection left unfinished.
                self._unsent()
                sock = self._lost(sock, "the connection to Tarrow Studio was lost (%s)" % (error,))
                next_attempt = compat.monotonic() + retry
                continue
            self._sent(item)

    def _open(self):
        try:
            sock = self._connect(self._address)
            sock.settimeout(SEND_TIMEOUT_SECONDS)
            if hasattr(socket, "SO_NOSIGPIPE"):
                # A closed Tarrow must not end Live with a signal.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_NOSIGPIPE, 1)
        except SOCKET_ERRORS:
            return None
        # Heartbeats and snapshots made for an earlier connection are stale;
        # everything else held back goes out now, in order.
        self._forget_unkept()
        self._sock = sock
        self.connected = True
        self.connection_serial += 1
        self.statuses.append("connected to Tarrow Studio at %s:%d" % self._address)
        return sock

    def _lost(self, sock, why):
        self.statuses.append(why)
        self._close(sock)
        return None

    def _close(self, sock):
        self.connected = False
        self._sock = None
        try:
            sock.close()
        except SOCKET_ERRORS:
            pass

    @staticmethod
    def _closed_by_peer(sock):
        """Whether the listener has ended the connection. It never writes, so a
        readable socket means the end of the stream (or an error)."""
        try:
            readable, _, failed = select.select([sock], [], [sock], 0)
        except SOCKET_ERRORS:
            return True
        if failed:
            return True
        if not readable:
            return False
        try:
            return not sock.recv(4096)
        except SOCKET_ERRORS:
            return True

    def _watch(self, watched):
        """Looks at the set's file: a new modification time is a save; a file
        that stays away for two looks, or comes back, is file activity."""
        path = self.watch_path
        if not path:
            return {}
        stamp = compat.file_stamp(path)
        if watched.get("path") != path:
            return {"path": path, "stamp": stamp, "missing": 0}
        before = watched.get("stamp")
        missing = watched.get("missing", 0)
        if stamp is None:
            missing += 1
            if missing == 2:
                self.file_changes.append((path, False))
            return {"path": path, "stamp": before, "missing": missing}
        if missing >= 2:
            self.file_changes.append((path, True))
        if before is not None and stamp != before:
            self.saves.append(path)
        return {"path": path, "stamp": stamp, "missing": 0}
