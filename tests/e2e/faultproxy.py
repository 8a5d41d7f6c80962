"""A TCP proxy on loopback that injects faults between vnconsole and vnlite.

    proxy = FaultProxy(server.port).start()
    proxy.arm("down", cut_after=10)     # the next 10 server bytes pass; when more come, both sides close
    proxy.arm("up", corrupt_at=3)       # the 4th client byte from now is flipped
    proxy.arm("down", corrupt_at=3, then_cut=True)  # ...and the connection is cut after that chunk
    proxy.arm("down", delay=0.5)        # each server chunk waits half a second
    proxy.arm("down", cut_after=9, after_up=29)      # counting starts with the 29th console byte
    proxy.arm("down", cut_after=0, after_up=b"LOAD") # ...or once the console has sent "LOAD"
    proxy.arm("down", hold=True, after_up=b"select") # server bytes wait until proxy.release()

"up" is console to server, "down" server to console. An armed fault counts
bytes from the moment it is armed (or, with after_up, from the console chunk
that carries the given byte count or pattern: the server cannot have answered
that chunk yet, so the start is exact), applies to the connection that carries
them, and is used once: a reconnect gets a clean connection unless the test
arms again. A held direction keeps its bytes back, on every connection, until
release(): server bytes are read and kept (a console that closes meanwhile
still closes the server's side), console bytes are left unread, so the
console's writes wait. proxy.port is where the console connects; wait_cut(timeout) waits
for the next cut. proxy.log["up"] holds every byte the console sent, over all
its connections and cut or not (proxy.log["down"] the same for the server), so
a test can count how often a statement went out.
"""
import select
import socket
import threading
import time


class _Fault:
    def __init__(self, cut_after=None, corrupt_at=None, delay=None, then_cut=False, after_up=None, hold=False):
        self.hold = hold
        self.then_cut = then_cut
        # What the console must send before the fault counts: a byte count or a pattern.
        self.after_up = after_up
        self.up_seen = b"" if isinstance(after_up, bytes) else 0
        self.cut_after = cut_after
        self.corrupt_at = corrupt_at
        self.delay = delay
        self.seen = 0


class FaultProxy:
    def __init__(self, target_port, target_host="127.0.0.1"):
        self.target = (target_host, target_port)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.faults = {"up": None, "down": None}
        self.cuts = 0           # connections closed by a fault
        self.connections = 0    # connections accepted
        self.bytes = {"up": 0, "down": 0}
        self.log = {"up": bytearray(), "down": bytearray()}
        self.cut = threading.Event()  # set at every cut; wait_cut() clears it
        self._stop = False
        self._threads = []
        self._open = []

    def start(self):
        t = threading.Thread(target=self._accept_loop, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def arm(self, direction, cut_after=None, corrupt_at=None, delay=None, then_cut=False, after_up=None, hold=False):
        with self.lock:
            self.cut.clear()
            self.faults[direction] = _Fault(cut_after, corrupt_at, delay, then_cut, after_up, hold)

    def release(self):
        """Held bytes go on, and nothing more is held."""
        with self.lock:
            for direction, fault in self.faults.items():
                if fault is not None and fault.hold:
                    self.faults[direction] = None

    def _holding(self, direction):
        with self.lock:
            fault = self.faults[direction]
            return fault is not None and fault.hold and fault.after_up is None

    def wait_cut(self, timeout):
        """True once an armed fault has cut its connection (within timeout seconds)."""
        return self.cut.wait(timeout)

    def disarm(self):
        with self.lock:
            self.faults = {"up": None, "down": None}

    def close(self):
        self._stop = True
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            for s in self._open:
                try:
                    s.close()
                except OSError:
                    pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def _accept_loop(self):
        while not self._stop:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.target, timeout=10)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.connections += 1
                self._open += [client, upstream]
            t = threading.Thread(target=self._pump, args=(client, upstream), daemon=True)
            t.start()
            self._threads.append(t)

    def _waiting(self, fault, up_data):
        """Whether `fault` still waits for console bytes; `up_data` may end the wait."""
        if fault.after_up is None:
            return False
        if up_data:
            if isinstance(fault.after_up, bytes):
                fault.up_seen += up_data
                if fault.after_up in fault.up_seen:
                    fault.after_up = None
                else:
                    fault.up_seen = fault.up_seen[-len(fault.after_up):]
            else:
                fault.up_seen += len(up_data)
                if fault.up_seen >= fault.after_up:
                    fault.after_up = None
        return fault.after_up is not None

    def _pass(self, direction, data):
        """What of `data` goes on, and whether the connection is then cut."""
        with self.lock:
            if direction == "up" and self.faults["down"] is not None:
                self._waiting(self.faults["down"], data)
            fault = self.faults[direction]
            self.bytes[direction] += len(data)
            self.log[direction] += data
            if fault is None or self._waiting(fault, data if direction == "up" else b""):
                return data, False, 0
            if fault.hold:
                return data, False, 0
            delay = fault.delay or 0
            cut = False
            if fault.corrupt_at is not None and fault.seen <= fault.corrupt_at < fault.seen + len(data):
                i = fault.corrupt_at - fault.seen
                data = data[:i] + bytes([data[i] ^ 0x5A]) + data[i + 1:]
                self.faults[direction] = None
                if fault.then_cut:
                    cut = True
                    self.cuts += 1
                    self.cut.set()
            if fault.cut_after is not None and fault.seen + len(data) > fault.cut_after:
                data = data[:fault.cut_after - fault.seen]
                cut = True
                self.cuts += 1
                self.cut.set()
                self.faults[direction] = None
            fault.seen += len(data)
            return data, cut, delay

    def _pump(self, client, upstream):
        ends = {client: (upstream, "up"), upstream: (client, "down")}
        held = {"up": bytearray(), "down": bytearray()}
        try:
            while not self._stop:
                for other, direction in ends.values():
                    if held[direction] and not self._holding(direction):
                        other.sendall(held[direction])
                        held[direction].clear()
                # Console bytes held back are not even read: its writes soon wait.
                watched = [s for s in ends if not (s is client and self._holding("up"))]
                readable, _, _ = select.select(watched, [], [], 0.1 if any(held.values()) else 0.5)
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    other, direction = ends[s]
                    data, cut, delay = self._pass(direction, data)
                    if delay:
                        time.sleep(delay)
                    if data and (held[direction] or self._holding(direction)):
                        held[direction] += data
                    elif data:
                        other.sendall(data)
                    if cut:
                        return
        except OSError:
            return
        finally:
            for s in (client, upstream):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
