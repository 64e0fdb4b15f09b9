"""Big bodies in the Network tab and the breakpoint dialog, beside the Tree view of the same body.
The work is in bench/bodies_bench.mjs (playwright-core is a node package); this starts it."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
host = os.path.abspath(sys.argv[1])
os.environ["VX_WEB"] = os.path.join(here, "..", "web")
os.execvp("node", ["node", os.path.join(here, "bodies_bench.mjs"), host])
