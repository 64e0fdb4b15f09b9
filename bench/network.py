"""The Network view under 2,000 request pairs per second, beside the Logs view at the same rate.
The work is in bench/network_bench.mjs (playwright-core is a node package); this starts it."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
host = os.path.abspath(sys.argv[1])
os.environ["VX_WEB"] = os.path.join(here, "..", "web")
os.execvp("node", ["node", os.path.join(here, "network_bench.mjs"), host])
