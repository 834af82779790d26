#!/usr/bin/env python3
"""Exposure sweep: signal and temporal noise of the camera against exposure time.

For each exposure the script takes a short live run and computes the mean signal and the
temporal noise (each pixel's standard deviation over the run, as rms over the pixels, leaving
out the parts of the scene that move); it plots both against exposure.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/exposure_sweep.py -o sweep.png
"""

import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # files only; no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import brcam  # noqa: E402


def measure(cam, exposure_ms, frames):
    """(mean signal, temporal noise, saturated fraction) in digital numbers at one exposure."""
    cam["Exposure (msec)"] = exposure_ms
    stack = np.stack([frame.pixels for frame in cam.live(count=frames)]).astype(np.float32)
    if stack.ndim == 4:  # colour: the green channel, the one with the most cells
        stack = stack[..., 1]
    variance = stack.var(axis=0, ddof=1)
    # The moving disc and the frame counter change from frame to frame by far more than noise;
    # pixels whose variance is many times the typical one are left out.
    still = variance <= 9 * np.median(variance) + 1.0
    signal = float(stack.mean(axis=0)[still].mean())
    noise = float(np.sqrt(variance[still].mean()))  # rms over the still pixels
    saturated = float((stack >= 255).mean())
    return signal, noise, saturated


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", default="mono", choices=brcam.MODELS)
    parser.add_argument("--module", help="camera module file (default: the one beside brcam)")
    parser.add_argument("--low", type=float, default=0.1, help="shortest exposure, ms")
    parser.add_argument("--high", type=float, default=30.0, help="longest exposure, ms")
    parser.add_argument("--steps", type=int, default=16)
    parser.add_argument("--frames", type=int, default=10, help="frames per exposure")
    parser.add_argument("-o", "--output", default="exposure_sweep.png")
    args = parser.parse_args()

    exposures = np.geomspace(args.low, args.high, args.steps)
    rows = []
    with brcam.open(model=args.model, module=args.module) as cam:
        product = cam["ProductName"]
        low, high = cam.describe("Exposure (msec)").limits
        print(f"{product}: exposure {low:g} to {high:g} ms; "
              f"{args.frames} frames per step")
        print(f"{'exposure ms':>12} {'signal DN':>10} {'noise DN':>9} {'saturated':>10}")
        for exposure in exposures:
            signal, noise, saturated = measure(cam, float(exposure), args.frames)
            actual = cam["Exposure (msec)"]
            rows.append((actual, signal, noise, saturated))
            print(f"{actual:12.4f} {signal:10.2f} {noise:9.3f} {saturated:10.1%}")

    exposure, signal, noise, saturated = map(np.array, zip(*rows))
    figure, left = plt.subplots(figsize=(8, 4.8), dpi=110)
    left.plot(exposure, signal, "o-", color="tab:blue", label="mean signal")
    left.set_xscale("log")
    left.set_xlabel("exposure (ms)")
    left.set_ylabel("mean signal (DN)", color="tab:blue")
    left.tick_params(axis="y", labelcolor="tab:blue")
    left.set_ylim(0, 260)
    right = left.twinx()
    right.plot(exposure, noise, "s--", color="tab:red", label="temporal noise")
    right.set_ylabel("temporal noise, rms (DN)", color="tab:red")
    right.tick_params(axis="y", labelcolor="tab:red")
    right.set_ylim(0, max(noise) * 1.15)
    clipped = saturated > 0.01
    if clipped.any():
        left.axvspan(exposure[clipped][0], exposure[-1], color="0.9", zorder=0)
        left.text(exposure[-1], 8, ">1 % of pixels saturated ", color="0.4", ha="right")
    left.grid(True, which="both", alpha=0.3)
    lines = left.get_lines() + right.get_lines()
    left.legend(lines, [line.get_label() for line in lines], loc="upper left")
    left.set_title(f"{product}: signal and noise against exposure "
                   f"({args.frames} frames per step)")
    figure.tight_layout()
    figure.savefig(args.output)
    print(f"plot: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
