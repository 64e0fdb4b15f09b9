"""Opening a 50 MB session of 100,000 records: Chromium drives the page; the time from
choosing the file to the painted Network tab is printed beside JSON.parse of the same
text in the same page. The work is in bench/session_bench.mjs; this starts it."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
host = os.path.abspath(sys.argv[1])
os.environ["VX_WEB"] = os.path.join(here, "..", "web")
os.execvp("node", ["node", os.path.join(here, "session_bench.mjs"), host])
