"""A stack of more pages than a 16-bit page number holds: nothing in the file wraps."""

from conftest import UNPACED, brcam
from test_formats import OME, ome_pixels, page_tags

import tifffile


def test_more_than_65535_pages_keep_their_numbers(tmp_path):
    path = tmp_path / "many.ome.tif"
    count = 70000
    run = brcam(
        ["--model", "color-roi", "live", "-n", str(count), "--roi", "0,0,16,16",
         "--queue-frames", "100000", "-o", str(path)],
        env=UNPACED,
    )
    run.check_accounting()
    written = run.figure("written")
    assert written > 65536, run.out + run.err
    with tifffile.TiffFile(path) as tif:
        assert len(tif.pages) == written
        _, _, pixels = ome_pixels(tif)
        assert pixels.get("SizeT") == str(written)
        last = pixels.findall(OME + "Plane")[-1]
        assert last.get("TheT") == str(written - 1)
        assert page_tags(tif, written - 1)["ImageNumber"] == str(written - 1)
        assert tif.series[0].shape == (written, 16, 16, 3)
