"""tifffile or zarr-python writing the frames of one unpaced live run of the Python iterator,
for scripts/bench-files. Prints the seconds from opening the camera to the file being closed
(and synced, with --sync), the frames written, and the processor seconds the process took in
that time (user and system, all threads).

The writers are set up as their users would for speed: tifffile writes one OME-TIFF series
from an iterator of the frames (one page each, the OME-XML written at close); zarr-python writes one chunk per frame
(planar colour, as OME-Zarr keeps it) with numcodecs' blosc on its own threads.
"""

import argparse
import os
import subprocess
import time

import numpy as np

import brcam


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", default="mono")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--writer", choices=["tifffile", "zarr", "zarr-zstd"], required=True)
    parser.add_argument("--sync", action="store_true")
    parser.add_argument("path")
    args = parser.parse_args()

    started = time.perf_counter()
    started_cpu = time.process_time()
    with brcam.open(model=args.model) as cam:
        frame_bytes = cam["ImageDeviceSize_H(pixel)"] * cam["ImageDeviceSize_V(pixel)"] * 4
        queue_mib = args.count * (frame_bytes + 4096) / 2**20 + 64
        run = cam.live(count=args.count, queue_frames=args.count + 1, queue_mib=queue_mib)
        written = 0
        if args.writer == "tifffile":
            import tifffile

            frames = iter(run)
            first = next(frames).pixels

            def pages():
                nonlocal written
                yield first
                written += 1
                for frame in frames:
                    yield frame.pixels
                    written += 1

            with tifffile.TiffWriter(args.path, bigtiff=True, ome=True) as tif:
                tif.write(pages(), shape=(args.count,) + first.shape, dtype=np.uint8,
                          photometric="rgb" if first.ndim == 3 else "minisblack")
        else:
            import numcodecs
            import zarr

            numcodecs.blosc.use_threads = True
            compressor = None
            if args.writer == "zarr-zstd":
                compressor = numcodecs.Blosc("zstd", 1, numcodecs.Blosc.BITSHUFFLE)
            array = None
            for frame in run:
                pixels = frame.pixels
                if pixels.ndim == 3:
                    pixels = np.moveaxis(pixels, -1, 0)
                if array is None:
                    array = zarr.open_array(args.path, mode="w", shape=(args.count,) + pixels.shape,
                                            chunks=(1,) + pixels.shape, dtype="u1",
                                            compressor=compressor, dimension_separator="/")
                array[written] = pixels
                written += 1
    if args.sync:
        subprocess.run(["sync", "-f" if os.path.isdir(args.path) else "--data", args.path],
                       check=True)
    print(f"{time.perf_counter() - started:.4f} {written} {time.process_time() - started_cpu:.4f}")


if __name__ == "__main__":
    main()
