# The connection to Tarrow Studio's capture listener, on a thread of its own
# so that Live's thread never waits for the network: Live's side only hands
# over finished lines, which are dropped while no connection is open (a
# closed Tarrow must not fill Live's memory). The thread reconnects with a
# growing pause and also watches the set's file, whose modification time
# changes when the producer saves.

import collections
import os
import socket
import threading
import time

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 9001
QUEUE_LIMIT = 4096
FIRST_RETRY_SECONDS = 1.0
LONGEST_RETRY_SECONDS = 10.0
CONNECT_TIMEOUT_SECONDS = 2.0
SEND_TIMEOUT_SECONDS = 5.0
WATCH_SECONDS = 1.0
# A line the listener would refuse as too long is better not sent at all.
LINE_LIMIT_BYTES = 4 * 1024 * 1024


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


def shared_link():
    """The one link of this Live process. Live makes a new surface for every
    set it opens; they all speak over the same connection, so the listener
    never sees a second peer take over from the first."""
    if not _shared:
        link = Link()
        link.start()
        _shared.append(link)
    return _shared[0]


class Link(object):
    def __init__(self, address=None, log=None, watch_seconds=WATCH_SECONDS, first_retry=FIRST_RETRY_SECONDS,
                 connect=None):
        self._address = address or capture_address()
        self._first_retry = first_retry
        # Where the thread reports; the surface of the open set sets it.
        self.log = log or (lambda text: None)
        self._watch_seconds = watch_seconds
        self._connect = connect or (lambda address: socket.create_connection(address, CONNECT_TIMEOUT_SECONDS))
        self._lines = collections.deque()
        self._wake = threading.Condition()
        self._stopping = False
        self._thread = None
        # Read by Live's thread without a lock: single values swapped whole.
        self.connected = False
        self.connection_serial = 0
        self.dropped = 0
        self.watch_path = None
        self.saves = collections.deque()

    def start(self):
        if self._thread is None:
            self._thread = threading.Thread(target=self._run, name="Tarrow link")
            self._thread.daemon = True
            self._thread.start()

    def send(self, line):
        """Hands one line (bytes ending in a line feed) to the thread; never blocks."""
        if not self.connected or len(line) > LINE_LIMIT_BYTES:
            self.dropped += 1
            return False
        with self._wake:
            if len(self._lines) >= QUEUE_LIMIT:
                self.dropped += 1
                return False
            self._lines.append(line)
            self._wake.notify()
        return True

    def stop(self):
        """Ends the thread after what is queued has gone out (or could not)."""
        with self._wake:
            self._stopping = True
            self._wake.notify()

    # ------------------------------------------------------------------ thread

    def _run(self):
        sock = None
        retry = self._first_retry
        next_attempt = 0.0
        next_watch = 0.0
        watched = None  # (path, modification time)
        while True:
            now = time.monotonic()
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
                    self._wake.wait(min(next_attempt, next_watch) - time.monotonic())
                continue
            line = self._next_line(min(next_watch, time.monotonic() + 0.5))
            if line is None:
                if self._stopping:
                    self._close(sock)
                    return
                continue
            try:
                sock.sendall(line)
            except (OSError, ValueError) as error:
                self.log("Tarrow: connection to Tarrow Studio lost (%s)" % error)
                self._close(sock)
                sock = None
                next_attempt = time.monotonic() + retry

    def _open(self):
        try:
            sock = self._connect(self._address)
            sock.settimeout(SEND_TIMEOUT_SECONDS)
            if hasattr(socket, "SO_NOSIGPIPE"):
                # A closed Tarrow must not end Live with a signal.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_NOSIGPIPE, 1)
        except (OSError, ValueError):
            return None
        with self._wake:
            # What was queued for an earlier connection is stale now.
            self._lines.clear()
        self.connected = True
        self.connection_serial += 1
        self.log("Tarrow: connected to Tarrow Studio at %s:%d" % self._address)
        return sock

    def _close(self, sock):
        self.connected = False
        try:
            sock.close()
        except OSError:
            pass

    def _next_line(self, deadline):
        with self._wake:
            while not self._lines and not self._stopping:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._wake.wait(left)
            return self._lines.popleft() if self._lines else None

    def _watch(self, watched):
        path = self.watch_path
        if not path:
            return None
        try:
            modified = os.stat(path).st_mtime_ns
        except OSError:
            return (path, None)
        if watched is not None and watched[0] == path and watched[1] is not None and watched[1] != modified:
            self.saves.append(path)
        return (path, modified)
