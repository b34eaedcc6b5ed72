#!/usr/bin/env python3
"""Keeps the source layout's one direction of dependencies true.

Every folder includes only folders below it in LAYERS (and itself); folders of one layer do not
include each other. Qt Widgets headers appear only in the window front end. Prints each breach
and exits 1; exits 0 when there is none.

Usage: check_layout.py [SOURCE_ROOT]
"""
import os
import re
import sys

# Bottom up. A folder is named by its path; the deepest listed folder that holds a file owns it.
LAYERS = [
    ["core"],
    ["settings", "numbridge"],
    ["tty"],
    ["obd", "update", "devices", "serial", "n2"],
    ["sim"],
    ["app/engine"],
    ["app/report"],  # QtGui drawing of what a run hands over: the voltage picture, the PDF
    ["app/cli", "app/ui"],
    ["app", "sim/tool", "bench"],  # programs: app/main.cpp, ternlink-sim, benchmarks
]
WIDGETS_ALLOWED = {"app/ui", "app", "bench"}
WIDGET_MODULES = ("QtWidgets", "QtPrintSupport")
SOURCE_SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def rank_of():
    ranks = {}
    for i, layer in enumerate(LAYERS):
        for folder in layer:
            ranks[folder] = i
    return ranks


def owner(path, ranks):
    """The deepest listed folder that holds path, or None."""
    parts = path.split("/")[:-1]
    while parts:
        folder = "/".join(parts)
        if folder in ranks:
            return folder
        parts.pop()
    return None


def widget_headers(root):
    """Names of the Qt Widgets and PrintSupport class headers (QWidget, QPrinter, ...)."""
    names = set()
    for base in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/qt6",
                 "/usr/include/aarch64-linux-gnu/qt6"):
        for module in WIDGET_MODULES:
            d = os.path.join(base, module)
            if os.path.isdir(d):
                names.update(n for n in os.listdir(d) if not n.endswith(".h"))
    # Where the Qt headers are not installed, the classes every window uses still count.
    names.update({"QApplication", "QWidget", "QDialog", "QMainWindow", "QMessageBox",
                  "QTreeWidget", "QPrinter", "QPrintDialog"})
    return names


def check(root):
    ranks = rank_of()
    widgets = widget_headers(root)
    breaches = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if d not in (".git", "build", "tests")]
            continue
        for name in filenames:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.join(rel_dir, name).replace(os.sep, "/")
            folder = owner(rel, ranks)
            if folder is None:
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    if kind == "<":
                        header = target.split("/")[-1]
                        module = target.split("/")[0] if "/" in target else ""
                        if (header in widgets or module in WIDGET_MODULES) and \
                                folder not in WIDGETS_ALLOWED:
                            breaches.append(f"{rel}:{lineno}: Qt Widgets header <{target}> "
                                            f"outside the window front end")
                        continue
                    used = owner(target, ranks)
                    if used is None or used == folder:
                        continue
                    if ranks[used] >= ranks[folder]:
                        breaches.append(f"{rel}:{lineno}: {folder}/ includes {target}, which is "
                                        f"not below it")
    return breaches


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    breaches = check(os.path.abspath(root))
    for b in breaches:
        print(b)
    if breaches:
        print(f"layout check: {len(breaches)} breach(es)")
        return 1
    print("layout check: every folder includes only folders below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
