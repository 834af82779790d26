"""A live stack past 4 GiB: the unpaced colour ROI camera into a TIFF, read back whole."""

import numpy as np
import tifffile

from conftest import UNPACED, brcam, tiffinfo_ok


def test_stack_past_4_gib_reads_back_whole(tmp_path, reference):
    path = tmp_path / "big.tif"
    count = 700  # 700 frames of 1920 x 1200 x 3 bytes: 4.5 GiB
    try:
        # The queue holds the whole run, so a writer slower than the unpaced camera (a loaded
        # machine) still loses no frame: the test is about the file, not the writer's rate.
        run = brcam(["--model", "color-roi", "live", "-n", str(count), "--queue-frames", "2000",
                     "--queue-mib", "6144", "-o", str(path)], env=UNPACED)
        assert run.status == 0, run.out + run.err
        run.check_accounting()
        assert run.figure("written") == count
        assert path.stat().st_size > 4 * 1024**3

        first = reference("color-roi", 3)
        with tifffile.TiffFile(path) as tif:
            assert tif.is_ome and tif.is_bigtiff
            series = tif.series[0]
            assert series.axes == "TYXS" and series.shape == (count, 1200, 1920, 3)
            assert f'SizeT="{count}"' in tif.ome_metadata
            assert tif.ome_metadata.count("<Plane ") == count
            for number in range(count):
                frame = tif.pages.get(number, aspage=True).asarray()
                assert frame.shape == (1200, 1920, 3)
                if number < len(first):
                    assert np.array_equal(frame, first[number])
        ok, errors = tiffinfo_ok(path)
        assert ok, errors
    finally:
        path.unlink(missing_ok=True)
