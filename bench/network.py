"""The Network and Overview tabs under 5,000 request pairs per second, plain and slowed, beside the
Logs tab at the same rate, and the host's memory with big records.
The work is in bench/network_bench.mjs (playwright-core is a node package); this starts it."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
host = os.path.abspath(sys.argv[1])
os.environ["VX_WEB"] = os.path.join(here, "..", "web")
os.execvp("node", ["node", os.path.join(here, "network_bench.mjs"), host])
