"""A TCP proxy on loopback that injects faults between vnconsole and vnlite.

    proxy = FaultProxy(server.port).start()
    proxy.arm("down", cut_after=10)     # the next 10 server bytes pass, then both sides close
    proxy.arm("up", corrupt_at=3)       # the 4th client byte from now is flipped
    proxy.arm("down", corrupt_at=3, then_cut=True)  # ...and the connection is cut after that chunk
    proxy.arm("down", delay=0.5)        # each server chunk waits half a second

"up" is console to server, "down" server to console. An armed fault counts
bytes from the moment it is armed, applies to the connection that carries
them, and is used once: a reconnect gets a clean connection unless the test
arms again. proxy.port is where the console connects.
"""
import select
import socket
import threading
import time


class _Fault:
    def __init__(self, cut_after=None, corrupt_at=None, delay=None, then_cut=False):
        self.then_cut = then_cut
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
        self._stop = False
        self._threads = []
        self._open = []

    def start(self):
        t = threading.Thread(target=self._accept_loop, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def arm(self, direction, cut_after=None, corrupt_at=None, delay=None, then_cut=False):
        with self.lock:
            self.faults[direction] = _Fault(cut_after, corrupt_at, delay, then_cut)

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

    def _pass(self, direction, data):
        """What of `data` goes on, and whether the connection is then cut."""
        with self.lock:
            fault = self.faults[direction]
            self.bytes[direction] += len(data)
            if fault is None:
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
            if fault.cut_after is not None and fault.seen + len(data) >= fault.cut_after:
                data = data[:fault.cut_after - fault.seen]
                cut = True
                self.cuts += 1
                self.faults[direction] = None
            fault.seen += len(data)
            return data, cut, delay

    def _pump(self, client, upstream):
        ends = {client: (upstream, "up"), upstream: (client, "down")}
        try:
            while not self._stop:
                readable, _, _ = select.select(list(ends), [], [], 0.5)
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    other, direction = ends[s]
                    data, cut, delay = self._pass(direction, data)
                    if delay:
                        time.sleep(delay)
                    if data:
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
