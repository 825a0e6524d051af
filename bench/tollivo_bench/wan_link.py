"""A wide-area link on loopback: a TCP forwarder that delays and paces.

This kernel has no netem, so the benchmark puts this forwarder between the
contestants and the package server. Each direction is one shared link: its
bytes leave in arrival order at the link's rate (all connections share it,
as they share a real access line) and arrive `delay` seconds after they left
(the one-way propagation delay). A new connection costs one round trip
before its first byte can arrive, as the TCP handshake does: the client's
SYN and the server's SYN-ACK each take one one-way delay, so a request sent
at once arrives at the earliest three one-way delays after the connect.

What it does not model: loss, reordering, TCP's slow start. Each direction
reads at most a bandwidth-delay product ahead of what the link has sent, so
a slow reader still pushes back on its sender through TCP.

    python3 -m tollivo_bench.wan_link --listen 8800 --to 127.0.0.1:8750 \\
        --rtt-ms 40 --mbit 100
"""
import argparse
import asyncio

CHUNK = 64 * 1024


class Link:
    """One direction of the line: a rate shared by every connection."""

    def __init__(self, bytes_per_s, delay):
        self.rate = float(bytes_per_s) if bytes_per_s else 0.0
        self.delay = delay
        self.free_at = 0.0  # when the line has sent everything queued so far

    def schedule(self, size, now):
        """The time `size` bytes handed over `now` arrive at the far end."""
        start = max(now, self.free_at)
        sent = start + (size / self.rate if self.rate else 0.0)
        self.free_at = sent
        return sent + self.delay


class Direction:
    """Bytes of one connection in one direction, delivered at their times."""

    def __init__(self, link, not_before):
        self.link = link
        self.not_before = not_before  # the handshake's round trip
        self.queue = asyncio.Queue()
        self.ahead = 0  # bytes read but not yet written
        self.room = asyncio.Event()
        self.room.set()
        # At least a bandwidth-delay product may be in flight, as on a real
        # line with a large enough window.
        self.window = max(4 * CHUNK, int(2 * link.rate * link.delay) if link.rate else 0)

    async def pump(self, reader):
        loop = asyncio.get_running_loop()
        while True:
            await self.room.wait()
            try:
                data = await reader.read(CHUNK)
            except (ConnectionError, OSError):
                data = b""  # a reset ends this direction like a close
            now = loop.time()
            if not data:
                self.queue.put_nowait((max(now + self.link.delay, self.not_before), None))
                return
            arrive = max(self.link.schedule(len(data), now), self.not_before)
            self.ahead += len(data)
            if self.ahead >= self.window:
                self.room.clear()
            self.queue.put_nowait((arrive, data))

    async def deliver(self, writer):
        """True when the far end got everything up to the end of the stream."""
        loop = asyncio.get_running_loop()
        try:
            while True:
                arrive, data = await self.queue.get()
                wait = arrive - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return True
                writer.write(data)
                await writer.drain()
                self.ahead -= len(data)
                if self.ahead < self.window:
                    self.room.set()
        except (ConnectionError, OSError):
            return False


class WanLink:
    """Listens on 127.0.0.1:`listen` and forwards to `target` (host, port)."""

    def __init__(self, target, rtt, up_bytes_per_s, down_bytes_per_s):
        self.target = target
        self.one_way = rtt / 2.0
        self.up = Link(up_bytes_per_s, self.one_way)      # client -> server
        self.down = Link(down_bytes_per_s, self.one_way)  # server -> client
        self.connections = 0

    async def handle(self, client_r, client_w):
        try:
            await self.forward(client_r, client_w)
        except asyncio.CancelledError:
            client_w.close()  # the link is shutting down

    async def forward(self, client_r, client_w):
        loop = asyncio.get_running_loop()
        accepted = loop.time()
        self.connections += 1
        # SYN to the server and SYN-ACK back: nothing the client sends can
        # arrive before the handshake is done and one more delay has passed.
        await asyncio.sleep(self.one_way)
        try:
            server_r, server_w = await asyncio.open_connection(*self.target)
        except OSError:
            client_w.close()
            return
        up = Direction(self.up, accepted + 3 * self.one_way)
        down = Direction(self.down, accepted + 2 * self.one_way)
        tasks = [asyncio.ensure_future(c) for c in
                 (up.pump(client_r), down.pump(server_r), up.deliver(server_w), down.deliver(client_w))]
        delivers = set(tasks[2:])
        try:
            # A side that cannot be written to ends the connection both ways,
            # as a reset would; a clean end of one direction leaves the other.
            while delivers:
                done, delivers = await asyncio.wait(delivers, return_when=asyncio.FIRST_COMPLETED)
                if not all(t.result() for t in done):
                    break
        finally:
            for t in tasks:
                t.cancel()
            for w in (server_w, client_w):
                w.close()

    async def serve(self, listen_port, ready=None):
        server = await asyncio.start_server(self.handle, "127.0.0.1", listen_port)
        if ready is not None:
            ready(server.sockets[0].getsockname()[1])
        async with server:
            await server.serve_forever()


def mbit(value):
    return value * 1e6 / 8


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--listen", type=int, required=True, help="port on 127.0.0.1 (0: any)")
    ap.add_argument("--to", required=True, help="HOST:PORT of the server")
    ap.add_argument("--rtt-ms", type=float, default=40.0)
    ap.add_argument("--mbit", type=float, default=100.0, help="each direction, 0 for no limit")
    ap.add_argument("--up-mbit", type=float, help="client to server, if other than --mbit")
    args = ap.parse_args()
    host, port = args.to.rsplit(":", 1)
    up = args.up_mbit if args.up_mbit is not None else args.mbit
    link = WanLink((host, int(port)), args.rtt_ms / 1000.0, mbit(up), mbit(args.mbit))

    def ready(port_):
        print("listening on 127.0.0.1:%d" % port_, flush=True)

    try:
        asyncio.run(link.serve(args.listen, ready))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
