#!/usr/bin/env python3
"""scripts/check-layers against a small tree that breaks each of its rules
once, and the same tree mended: every rule reports its file, the mended tree
passes."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, "..", "..", "scripts", "check-layers")

# path -> text; the comment names the rule each file breaks.
good = {
    "base/fault.h": "",
    "analysis/window.h": '#include "base/fault.h"\n',
    "display/page.h": '#include "base/fault.h"\n',
    "run/frames/row.h": "",
    "run/read/reader.h": '#include "analysis/window.h"\n',
    "run/run_options.h": '#include "run/read/reader.h"\n',
    "run/outputs/sink.cpp": '#include "run/frames/row.h"\n#include "run/run_options.h"\n'
                            "// the rows carry options.track for it\n",
    "run/batch/batch_plan.h": "",
    "run/batch/batch_job.h": '#include "run/batch/batch_plan.h"\n',
    "cli/main.cpp": '#include "run/batch/batch_job.h"\n',
}
bad = dict(good)
bad.update({
    "analysis/window.h": '#include "display/page.h"\n',             # a layer over a sibling
    "run/read/reader.h": '#include "run/outputs/sink.h"\n',         # a lower floor over a higher
    "run/outputs/sink.cpp": "bool t = options.track;\n",           # the mode read by an output
    "run/batch/batch_plan.h": '#include "run/batch/batch_job.h"\n',  # a part over a later one
    "run/newpart.cpp": "",                                           # on no floor
    "run/tables/a.h": '#include "run/tables/b.h"\n',                 # a cycle
    "run/tables/b.h": '#include "run/tables/a.h"\n',
})
expected = [
    "src/analysis/window.h:1: the analysis layer includes display/page.h",
    "src/run/read/reader.h:1: run/read (floor 1) includes run/outputs (floor 4)",
    "src/run/outputs/sink.cpp:1: run/outputs reads the run's mode",
    "src/run/batch/batch_plan.h:1: the batch's batch_plan includes a later part, batch_job",
    "src/run/newpart.cpp: run/newpart stands on no floor",
    "include cycle: run/tables/a -> run/tables/b -> run/tables/a",
]


def run_on(tree):
    with tempfile.TemporaryDirectory() as top:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
            with open(os.path.join(top, path), "w") as f:
                f.write(text)
        return subprocess.run([sys.executable, check, top], capture_output=True, text=True)


failures = []
done = run_on(good)
if done.returncode != 0:
    failures.append("the mended tree fails:\n" + done.stdout)
done = run_on(bad)
if done.returncode != 1:
    failures.append("the broken tree passes")
for line in expected:
    if line not in done.stdout:
        failures.append("not reported: " + line)
if failures:
    print("\n".join(failures) + "\n--- check-layers said:\n" + done.stdout)
    sys.exit(1)
print("check-layers: each rule reports the file that breaks it")
