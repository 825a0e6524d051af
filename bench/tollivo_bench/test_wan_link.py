"""The benchmark's wide-area link: bytes arrive whole and in order, and never
sooner than the line allows.

Only lower bounds on time are asserted (a loaded machine can make the link
slower, never faster), so the rows hold on any machine.
"""
import asyncio
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tollivo_bench.wan_link import WanLink, mbit  # noqa: E402


async def echo_server():
    """Answers every byte it reads, then closes when the client does."""
    async def handle(r, w):
        try:
            while True:
                data = await r.read(65536)
                if not data:
                    break
                w.write(data)
                await w.drain()
        except asyncio.CancelledError:
            pass
        w.close()
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    return server, server.sockets[0].getsockname()[1]


async def source_server(payload):
    """Sends `payload` to every client and closes (the client sends nothing)."""
    async def handle(r, w):
        w.write(payload)
        await w.drain()
        w.close()
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    return server, server.sockets[0].getsockname()[1]


async def start_link(target_port, rtt, mbit_each_way):
    link = WanLink(("127.0.0.1", target_port), rtt, mbit(mbit_each_way), mbit(mbit_each_way))
    got = asyncio.get_running_loop().create_future()
    task = asyncio.ensure_future(link.serve(0, got.set_result))
    return link, task, await got


async def read_all(r):
    chunks = []
    while True:
        data = await r.read(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


class WanLinkTest(unittest.TestCase):
    def run_async(self, coro):
        return asyncio.run(asyncio.wait_for(coro, 120))

    def test_bytes_arrive_whole_and_in_order_on_parallel_connections(self):
        async def go():
            server, port = await echo_server()
            link, task, lport = await start_link(port, 0.02, 200)
            payloads = [os.urandom(300_000 + 7919 * i) for i in range(8)]

            async def one(payload):
                r, w = await asyncio.open_connection("127.0.0.1", lport)
                w.write(payload)
                await w.drain()
                w.write_eof()
                back = await read_all(r)
                w.close()
                return back

            backs = await asyncio.gather(*(one(p) for p in payloads))
            task.cancel()
            server.close()
            return payloads, backs, link.connections
        payloads, backs, connections = self.run_async(go())
        self.assertEqual(connections, 8)
        for sent, back in zip(payloads, backs):
            self.assertEqual(len(back), len(sent))
            self.assertTrue(back == sent, "bytes changed on the way")

    def test_first_answer_costs_the_handshake_and_one_exchange(self):
        # Connect, send at once, read the echo: handshake (1 RTT) plus the
        # request and its answer (1 RTT).
        rtt = 0.2

        async def go():
            server, port = await echo_server()
            _, task, lport = await start_link(port, rtt, 0)
            start = time.monotonic()
            r, w = await asyncio.open_connection("127.0.0.1", lport)
            w.write(b"x")
            await w.drain()
            first = await r.readexactly(1)
            elapsed = time.monotonic() - start
            # A second exchange on the same connection costs one RTT only.
            start2 = time.monotonic()
            w.write(b"y")
            await w.drain()
            second = await r.readexactly(1)
            elapsed2 = time.monotonic() - start2
            w.close()
            task.cancel()
            server.close()
            return first + second, elapsed, elapsed2
        data, elapsed, elapsed2 = self.run_async(go())
        self.assertEqual(data, b"xy")
        self.assertGreaterEqual(elapsed, 2 * rtt * 0.98)
        self.assertGreaterEqual(elapsed2, rtt * 0.98)

    def test_connections_share_one_line(self):
        # Two downloads of 512 KiB at once over 16 Mbit/s: together they need
        # the time of 1 MiB at that rate, not of 512 KiB each on a line of
        # their own.
        size = 512 * 1024
        rate = 16

        async def go():
            server, port = await source_server(os.urandom(size))
            _, task, lport = await start_link(port, 0.002, rate)

            async def one():
                r, w = await asyncio.open_connection("127.0.0.1", lport)
                w.write_eof()
                data = await read_all(r)
                w.close()
                return len(data)

            start = time.monotonic()
            sizes = await asyncio.gather(one(), one())
            elapsed = time.monotonic() - start
            task.cancel()
            server.close()
            return sizes, elapsed
        sizes, elapsed = self.run_async(go())
        self.assertEqual(sizes, [size, size])
        self.assertGreaterEqual(elapsed, 2 * size / mbit(rate) * 0.98)

    def test_server_close_reaches_the_client(self):
        async def go():
            server, port = await source_server(b"answer")
            _, task, lport = await start_link(port, 0.01, 100)
            r, w = await asyncio.open_connection("127.0.0.1", lport)
            data = await read_all(r)  # returns only at the end of the stream
            w.close()
            task.cancel()
            server.close()
            return data
        self.assertEqual(self.run_async(go()), b"answer")


if __name__ == "__main__":
    unittest.main(verbosity=2)
