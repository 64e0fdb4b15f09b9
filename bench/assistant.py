"""Assistant round trips through the real page and the Network tab's frames while it is polled.
The work is in bench/assistant_bench.mjs (playwright-core is a node package); this starts it."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
host = os.path.abspath(sys.argv[1])
os.environ["VX_WEB"] = os.path.join(here, "..", "web")
os.execvp("node", ["node", os.path.join(here, "assistant_bench.mjs"), host])
