"""brcam against the C++ stand-in host on the same camera, in the same process and run.

Live: unpaced frames through ``Camera.live()`` against the host's own live loop (RunLive with a
consumer that lets each frame go). Snap: ``Camera.snap()`` against the host's own snap
(HostedCamera::Snap). Rounds alternate between the two so that both meet the same machine.
Run with scripts/bench-python; BRCAMD_UNPACED=1 must be set before the camera opens.
"""

import argparse
import statistics
import sys
import time

import brcam


def live_python(cam, count):
    run = cam.live(count=count)
    for _ in run:
        pass
    summary = run.summary
    assert summary.consumed == count and summary.lost == 0, summary
    return summary.fps


def live_host(cam, count):
    fps, consumed, lost = cam._core._host_live(count, 64, 512 * 1024 * 1024)
    assert consumed == count and lost == 0, (consumed, lost)
    return fps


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
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--snaps", type=int, default=100)
    args = parser.parse_args()

    print("| camera | C++ host live fps | brcam live fps | ratio | C++ host snap ms | "
          "brcam snap ms | ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    ok = True
    for model in args.models:
        with brcam.open(model=model) as cam:
            live_python(cam, 20)  # warm up both paths
            live_host(cam, 20)
            host_fps, py_fps, host_snap, py_snap = [], [], [], []
            for _ in range(args.rounds):
                host_fps.append(live_host(cam, args.frames))
                py_fps.append(live_python(cam, args.frames))
                host_snap.append(snap_host(cam, args.snaps))
                py_snap.append(snap_python(cam, args.snaps))
            hf, pf = statistics.median(host_fps), statistics.median(py_fps)
            hs, ps = statistics.median(host_snap), statistics.median(py_snap)
            print(f"| {model} {cam.snap().shape} | {hf:.0f} | {pf:.0f} | {pf / hf:.3f} | "
                  f"{hs * 1e3:.3f} | {ps * 1e3:.3f} | {ps / hs:.3f} |")
            ok = ok and pf >= 0.95 * hf and ps <= 1.1 * hs
    print("goals (live >= 0.95 x, snap <= 1.1 x):", "met" if ok else "NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
