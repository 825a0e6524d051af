"""The end-to-end harness shared by the drivers in tests/e2e, the benchmarks
and the demo: the product's names as the system shows them (product), a
private X display (display), loopback ports (ports), the Wine environment of
one driver run and its case runner (env), and the servers (servers: nginx
through scripts/package-server.sh, tests/support/fault_server.py).

CMake puts tests/support on PYTHONPATH for every driver; scripts that run by
hand set it the same way. Standard library only.
"""
