"""The Layout view's screen outline under a pointer sweep: Chromium drives the page, a fake app sends.
The work is in bench/layout_bench.mjs (playwright-core is a node package); this starts it."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
host = os.path.abspath(sys.argv[1])
os.environ["VX_WEB"] = os.path.join(here, "..", "web")
os.execvp("node", ["node", os.path.join(here, "layout_bench.mjs"), host])
