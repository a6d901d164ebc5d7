#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own layer, or a sibling out of order.

Layers, lowest first: os, then the folders of tarn/src in the order below. A file may include
its own folder and any folder below it; the page header is for serve and above; the desktop
program may use os and base only.
"""
import pathlib
import re
import sys

LAYERS = ["os", "base", "table", "search", "ntfs", "drives", "walk", "read", "track", "serve", "cli"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/', re.M)


def allowed(layer, target):
    if target == "page":
        return LAYERS.index(layer) >= LAYERS.index("serve")
    return target in LAYERS and LAYERS.index(target) <= LAYERS.index(layer)


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    bad = []
    sources = [(p, "os") for p in (top / "os").rglob("*") if p.suffix in (".h", ".cpp")]
    src = top / "tarn" / "src"
    for folder in sorted(src.iterdir()):
        if not folder.is_dir():
            continue
        if folder.name not in LAYERS:
            bad.append(f"{folder}: a folder that is no layer")
            continue
        sources += [(p, folder.name) for p in folder.rglob("*") if p.suffix in (".h", ".cpp")]
    for path, layer in sources:
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if not allowed(layer, target):
                bad.append(f"{path}: {layer}/ includes {target}/")
    desktop = top / "desktop" / "src"
    if desktop.is_dir():
        for path in desktop.rglob("*"):
            if path.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target in LAYERS and target not in ("os", "base"):
                    bad.append(f"{path}: the desktop program includes {target}/")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} includes against the layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
