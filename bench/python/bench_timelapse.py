"""A timelapse as a long run takes it: brcam timelapse at 1 s for 10 minutes (by default), the
schedule's median and worst error from brcam's own summary, and the processor time (user +
system, all threads) the process spends per time point and while it waits between points, read
from /proc every 20 ms.

Usage: bench_timelapse.py BRCAM [--interval S] [--minutes M] [--model mono] [--output FILE]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system time of the process and every thread it has, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("brcam")
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--model", default="mono")
    parser.add_argument("--output", default="")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="brcam-bench-timelapse-")
    output = args.output or os.path.join(folder, "timelapse.ome.zarr")
    command = [args.brcam, "--json", "-q", "--model", args.model, "timelapse", "--interval",
               f"{args.interval}s", "--duration", f"{args.minutes * 60}s", "-o", output]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    # Samples (time from the first point, cpu seconds) while the run goes on.
    samples = []
    started = time.monotonic()
    while process.poll() is None:
        try:
            samples.append((time.monotonic() - started, cpu_seconds(process.pid)))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            break
        time.sleep(0.02)
    out, _ = process.communicate()
    if not args.output:
        shutil.rmtree(folder, ignore_errors=True)
    summary = json.loads(out)
    if process.returncode != 0:
        print(out, file=sys.stderr)
        return 1

    # Between points: the middle 60 % of each interval, where no snap or write runs.
    idle = []
    for k in range(int(samples[-1][0] / args.interval) if samples else 0):
        window = [cpu for t, cpu in samples
                  if k * args.interval + 0.2 * args.interval <= t <= k * args.interval
                  + 0.8 * args.interval]
        if len(window) >= 2:
            idle.append((window[-1] - window[0]) / (0.6 * args.interval))
    total_cpu = samples[-1][1] if samples else 0.0
    points = summary["timePoints"]
    result = {
        "command": " ".join(command),
        "timePoints": points,
        "scheduleErrorMs": summary["scheduleErrorMs"],
        "cpuSecondsTotal": total_cpu,
        "cpuMsPerPoint": 1000.0 * total_cpu / max(1, points["taken"]),
        # The clock ticks are 10 ms: the idle figure is a mean over many intervals.
        "cpuPercentBetweenPoints": 100.0 * statistics.fmean(idle) if idle else None,
        "wallSeconds": samples[-1][0] if samples else 0.0,
    }
    print(json.dumps(result, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
