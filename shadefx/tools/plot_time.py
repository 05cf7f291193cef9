#!/usr/bin/python3
"""Plots shadefx_bench --sizes output: time of one call against image size for
each effect (later calls solid, first calls dashed) beside the floor.

usage: plot_time.py SIZES.tsv OUT.png [TITLE]
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_rows(path):
    header, rows = None, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("#"):
                header = line[1:].strip().split("\t")
                continue
            fields = line.split("\t")
            if header is None or len(fields) != len(header):
                sys.exit(f"plot_time: {path}: malformed row: {line!r}")
            try:
                rows.append([float(v) for v in fields])
            except ValueError:
                sys.exit(f"plot_time: {path}: not a number in row: {line!r}")
    if header is None or not rows or header[:4] != ["pixels", "width", "height", "floor"]:
        sys.exit(f"plot_time: {path}: not shadefx_bench --sizes output")
    return header, rows


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip())
    header, rows = read_rows(sys.argv[1])
    mpix = [r[0] / 1e6 for r in rows]
    fig, ax = plt.subplots(figsize=(8, 5), dpi=100)
    ax.plot(mpix, [r[3] for r in rows], color="black", linewidth=2.5, marker="o",
            label="floor: upload + trivial pass + read back")
    colours = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple"]
    effects = [c for c in header[4:] if not c.endswith(" first")]
    for i, name in enumerate(effects):
        col = header.index(name)
        colour = colours[i % len(colours)]
        ax.plot(mpix, [r[col] for r in rows], color=colour, marker="o", label=f"{name}, later call")
        first = f"{name} first"
        if first in header:
            ax.plot(mpix, [r[header.index(first)] for r in rows], color=colour, linestyle="--",
                    marker="x", alpha=0.7, label=f"{name}, first call (compile)")
    ax.set_xlabel("image size (megapixels)")
    ax.set_ylabel("time of one call, median (ms)")
    ax.set_title(sys.argv[3] if len(sys.argv) == 4 else "libShadeFxJni on Mesa llvmpipe")
    ax.set_xticks(mpix)
    ax.set_xticklabels([f"{int(r[1])}×{int(r[2])}" for r in rows], rotation=30, fontsize=8)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
