"""The table of scripts/bench-files from its measurements (one line per run, tab-separated:
round, model, mode, case, side, seconds, processor seconds, bytes, steal ticks): medians and
ranges over the rounds, of the rates, of the wall-time ratios against the limit of running the
camera and dd side by side, and of the processor time per byte."""

import statistics
import sys
from collections import defaultdict

FRAME_BYTES = {"mono": 1280 * 1024, "color": 1600 * 1200 * 3}  # in the file: grey; RGB
PYTHON = {"OME-TIFF": "tifffile", "OME-Zarr, no compression": "zarr",
          "OME-Zarr, blosc/zstd": "zarr-zstd"}


def spread(values, digits):
    """median [lowest-highest]"""
    if not values:
        return "-"
    form = f"{{:.{digits}f}}"
    return (f"{form.format(statistics.median(values))} "
            f"[{form.format(min(values))}-{form.format(max(values))}]")


def main():
    results_path, frames_text, tick = sys.argv[1], sys.argv[2], float(sys.argv[3])
    frames = dict(pair.split("=") for pair in frames_text.split(","))
    runs = defaultdict(dict)  # (model, mode, case, side) -> round -> (seconds, cpu, bytes)
    steal = []
    for line in open(results_path):
        rnd, model, mode, case, side, seconds, cpu, size, stolen = line.rstrip("\n").split("\t")
        runs[(model, mode, case, side)][int(rnd)] = (float(seconds), float(cpu), int(size))
        steal.append(int(stolen))

    def series(key, pick):
        return {r: pick(v) for r, v in runs.get(key, {}).items()}

    def ratios(top, bottom):
        return [top[r] / bottom[r] for r in top if r in bottom and bottom[r] > 0]

    print(f"steal (processor time the host took while the runs ran): "
          f"{sum(steal) / tick:.2f} processor-seconds, {sum(1 for s in steal if s)} of "
          f"{len(steal)} runs saw some, at most {max(steal, default=0) / tick:.2f} in one")
    print()
    print("| camera | into | case | brcam MB/s | vs limit (camera and dd together) | "
          "vs python, time | brcam ns/B | dd ns/B | python ns/B | python / brcam, "
          "processor time | goal |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for model in ("mono", "color"):
        if model not in frames:
            continue
        n = int(frames[model])
        frame_bytes = n * FRAME_BYTES[model]
        for mode in ("cache", "synced"):
            for case, python in PYTHON.items():
                ours = series((model, mode, case, "brcam"), lambda v: v[0])
                if not ours:
                    continue
                ours_cpu = series((model, mode, case, "brcam"), lambda v: v[1])
                limit = series((model, mode, case, "pair"), lambda v: v[0])
                theirs = series((model, mode, python, "python"), lambda v: v[0])
                theirs_cpu = series((model, mode, python, "python"), lambda v: v[1])
                dd_cpu = series((model, mode, case, "dd"), lambda v: v[1] / max(v[2], 1))
                vs_limit = ratios(limit, ours)
                cpu_ratio = ratios(theirs_cpu, ours_cpu)
                met = (vs_limit and statistics.median(vs_limit) >= 0.9 and cpu_ratio
                       and statistics.median(cpu_ratio) >= 1.0)
                print(f"| {model} | {'page cache' if mode == 'cache' else 'synced'} | {case} "
                      f"| {spread([frame_bytes / s / 1e6 for s in ours.values()], 0)} "
                      f"| {spread(vs_limit, 2)} | {spread(ratios(theirs, ours), 2)} "
                      f"| {spread([c / frame_bytes * 1e9 for c in ours_cpu.values()], 2)} "
                      f"| {spread([c * 1e9 for c in dd_cpu.values()], 2)} "
                      f"| {spread([c / frame_bytes * 1e9 for c in theirs_cpu.values()], 2)} "
                      f"| {spread(cpu_ratio, 2)} | {'met' if met else 'below'} |")
    print()
    print("| camera | the camera alone, s | dd alone (the OME-TIFF's bytes), s | both together, s |")
    print("|---|---:|---:|---:|")
    for model in ("mono", "color"):
        if model not in frames:
            continue
        camera = series((model, "cache", "-", "camera"), lambda v: v[0])
        dd = series((model, "cache", "OME-TIFF", "dd"), lambda v: v[0])
        pair = series((model, "cache", "OME-TIFF", "pair"), lambda v: v[0])
        print(f"| {model} | {spread(list(camera.values()), 3)} | {spread(list(dd.values()), 3)} "
              f"| {spread(list(pair.values()), 3)} |")


if __name__ == "__main__":
    main()
