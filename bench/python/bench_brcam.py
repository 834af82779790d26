"""brcam against the C++ stand-in host on the same camera, in the same process and run.

Live: unpaced frames through ``Camera.live()`` against the host's own live loop (RunLive with a
consumer that lets each frame go). Snap: ``Camera.snap()`` against the host's own snap
(HostedCamera::Snap). Rounds alternate between the two so that both meet the same machine.
Each round measures both sides back to back and the ratio is taken per round; the table shows
the median ratio and the range over the rounds. Run with scripts/bench-python
(BRCAMD_UNPACED=1 must be set before the camera opens).
"""

import argparse
import statistics
import sys
import time

import brcam


# Both live rates are frames over the wall time of the whole run as its caller sees it: from
# the call that starts the camera to the moment the last frame has been taken and the run is over.
def live_python(cam, count):
    started = time.perf_counter()
    run = cam.live(count=count)
    for _ in run:
        pass
    seconds = time.perf_counter() - started
    summary = run.summary
    assert summary.received == count and summary.lost == 0, summary
    return count / seconds


def live_host(cam, count):
    started = time.perf_counter()
    _, consumed, lost = cam._core._host_live(count, 64, 512 * 1024 * 1024)
    seconds = time.perf_counter() - started
    assert consumed == count and lost == 0, (consumed, lost)
    return count / seconds


def snap_python(cam, count):
    started = time.perf_counter()
    for _ in range(count):
        cam.snap()
    return (time.perf_counter() - started) / count


def snap_host(cam, count):
    return cam._core._host_snap_seconds(count) / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", nargs="+", default=["mono", "color"])
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--snaps", type=int, default=100)
    args = parser.parse_args()

    print("| camera | C++ host live fps | brcam live fps | live ratio (range) | "
          "C++ host snap ms | brcam snap ms | snap ratio (range) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    ok = True
    for model in args.models:
        with brcam.open(model=model) as cam:
            live_python(cam, 20)  # warm up both paths
            live_host(cam, 20)
            host_fps, py_fps, host_snap, py_snap = [], [], [], []
            for round_number in range(args.rounds):
                # Each round measures both sides back to back, in alternating order, so that
                # the machine's load drifts alike for both; the ratio is taken per round.
                pairs = [(live_host, host_fps, args.frames), (live_python, py_fps, args.frames),
                         (snap_host, host_snap, args.snaps), (snap_python, py_snap, args.snaps)]
                if round_number % 2:
                    pairs = [pairs[1], pairs[0], pairs[3], pairs[2]]
                for measure, results, count in pairs:
                    results.append(measure(cam, count))
            live_ratio = [p / h for p, h in zip(py_fps, host_fps)]
            snap_ratio = [p / h for p, h in zip(py_snap, host_snap)]
            live, snap = statistics.median(live_ratio), statistics.median(snap_ratio)
            print(f"| {model} {cam.snap().shape} | {statistics.median(host_fps):.0f} | "
                  f"{statistics.median(py_fps):.0f} | {live:.3f} ({min(live_ratio):.2f}-"
                  f"{max(live_ratio):.2f}) | {statistics.median(host_snap) * 1e3:.3f} | "
                  f"{statistics.median(py_snap) * 1e3:.3f} | {snap:.3f} ({min(snap_ratio):.2f}-"
                  f"{max(snap_ratio):.2f}) |")
            ok = ok and live >= 0.95 and snap <= 1.1
    print("goals (median live ratio >= 0.95, median snap ratio <= 1.1):",
          "met" if ok else "NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
