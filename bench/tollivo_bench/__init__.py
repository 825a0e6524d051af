"""The benchmark harness behind bench/run, one module per job:

machine   the machine's load and state, the commit measured, process memory
wine      the Wine environment the contestants run in
inputs    generated and real inputs, packages served by nginx
stats     the alternating repetitions, their statistics, one measured case
cases     the contestants and the cases
report    bench/RESULTS.md and the curve's plot
cli       the command line
"""
import os

MiB = 1 << 20
MB = 1000 * 1000
# The repository (bench/tollivo_bench/ is two levels below it).
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_PATH = "apps/0/master/packages/latest"
