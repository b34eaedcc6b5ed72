#!/usr/bin/env python3
"""The layout check fails on a planted upward include and a Widgets header in the engine, and
passes a tree that keeps the direction."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layout.py")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return r.returncode, r.stdout


CASES = [
    ("downward includes pass", {
        "core/timers.h": "#include <QObject>\n",
        "serial/port.cpp": '#include "core/timers.h"\n#include "tty/tty_lock.h"\n',
        "app/ui/window.cpp": '#include <QWidget>\n#include "app/engine/diag_engine.h"\n',
        "app/main.cpp": '#include "app/cli/command_line.h"\n#include "app/ui/frm_top.h"\n',
    }, 0, None),
    ("core including the engine fails", {
        "core/timers.cpp": '#include "app/engine/results_view.h"\n',
    }, 1, "core/timers.cpp:1"),
    ("peers of one layer fail", {
        "devices/cls_ftdi.cpp": '#include "serial/comm_port.h"\n',
    }, 1, "devices/ includes serial/comm_port.h"),
    ("the two front ends do not include each other", {
        "app/cli/runner.cpp": '#include "app/ui/frm_top.h"\n',
    }, 1, "app/cli/ includes app/ui/frm_top.h"),
    ("a Widgets header in the engine fails", {
        "app/engine/run.cpp": "#include <QMessageBox>\n",
    }, 1, "Qt Widgets header <QMessageBox>"),
    ("a PrintSupport header by module path fails", {
        "obd/x.cpp": "#include <QtPrintSupport/QPrinter>\n",
    }, 1, "outside the window front end"),
]


def main():
    failed = 0
    for name, files, want_rc, want_text in CASES:
        rc, out = run(files)
        ok = rc == want_rc and (want_text is None or want_text in out)
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": rc {rc}, output {out!r}"))
        failed += not ok
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
