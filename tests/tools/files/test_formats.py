"""Every format brcam writes, read back by the readers people use."""

import json
import os
import re
import resource
import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest
import tifffile
import zarr

from conftest import (UNPACED, brcam, png_chunks, png_texts, read_pnm_stack, tiffinfo_ok,
                      xml_well_formed, zarr_planes)

OME = "{http://www.openmicroscopy.org/Schemas/OME/2016-06}"


def ome_pixels(tif):
    root = ElementTree.fromstring(tif.ome_metadata)
    image = root.find(OME + "Image")
    return root, image, image.find(OME + "Pixels")


def page_tags(tif, index):
    """A page's own tags, from its PageName "name=value" lines."""
    text = tif.pages.get(index, aspage=True).tags["PageName"].value
    return dict(line.split("=", 1) for line in text.splitlines())


@pytest.mark.parametrize(
    "model,name,axes,samples",
    [("mono", "run.ome.tif", "TYX", 1), ("color", "run.tiff", "TYXS", 3)],
)
def test_live_ome_tiff(tmp_path, reference, model, name, axes, samples):
    path = tmp_path / name
    count = 20 if model == "mono" else 6
    run = brcam(["--model", model, "live", "-n", str(count), "-o", str(path)], env=UNPACED)
    assert run.status == 0, run.out + run.err
    assert run.figure("written") == count
    run.check_accounting()

    with tifffile.TiffFile(path) as tif:
        assert tif.is_ome and tif.is_bigtiff
        series = tif.series[0]
        assert series.axes == axes
        expected = reference(model, count)
        assert series.shape == expected.shape
        assert np.array_equal(series.asarray(), expected), "pixels differ from the simulator's"

        root, image, pixels = ome_pixels(tif)
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", image.find(OME + "AcquisitionDate").text)
        assert pixels.get("Type") == "uint8"
        assert pixels.get("SizeT") == str(count)
        assert pixels.get("SizeC") == str(samples)
        assert pixels.get("SizeZ") == "1"
        assert pixels.find(OME + "TiffData").get("PlaneCount") == str(count)
        planes = pixels.findall(OME + "Plane")
        assert [int(p.get("TheT")) for p in planes] == list(range(count))
        deltas = [float(p.get("DeltaT")) for p in planes]
        assert all(later > earlier for earlier, later in zip(deltas, deltas[1:])), deltas
        assert all(p.get("DeltaTUnit") == "ms" and p.get("ExposureTimeUnit") == "ms" for p in planes)
        assert float(planes[0].get("ExposureTime")) == pytest.approx(10.0)
        values = {
            m.get("K"): m.text
            for m in root.iter(OME + "M")
        }
        assert values["Binning"] == "1" and "Exposure (msec)" in values and "Region" in values
        ok, errors = xml_well_formed(tif.ome_metadata, tmp_path)
        assert ok, errors

        for number in range(len(tif.pages)):
            tags = page_tags(tif, number)
            assert tags["ImageNumber"] == str(number)
            assert float(tags["ElapsedTime-ms"]) == pytest.approx(deltas[number])
            assert tags["Camera"] == "Camera"
    ok, errors = tiffinfo_ok(path)
    assert ok, errors


@pytest.mark.parametrize(
    "model,compression,compressor",
    [("mono", None, "zstd"), ("color", "none", None), ("mono", "zstd", "zstd"),
     ("color", "zstd", "zstd")],
)
def test_live_ome_zarr(tmp_path, reference, model, compression, compressor):
    path = tmp_path / "run.ome.zarr"
    count = 20 if model == "mono" else 5
    args = ["--model", model, "live", "-n", str(count), "-o", str(path)]
    if compression:
        args += ["--compression", compression]
    run = brcam(args, env=UNPACED)
    assert run.status == 0, run.out + run.err
    run.check_accounting()

    group = zarr.open_group(str(path), mode="r")
    array = group["0"]
    expected = reference(model, count)
    if model == "mono":
        assert array.shape == expected.shape
        assert array.chunks == (1,) + expected.shape[1:]
        assert np.array_equal(array[:], expected)
    else:
        assert array.shape == (count, 3) + expected.shape[1:3]
        assert array.chunks == (1, 3) + expected.shape[1:3]
        assert np.array_equal(np.moveaxis(array[:], 1, -1), expected)
    if compressor:
        assert array.compressor.codec_id == "blosc" and array.compressor.cname == "zstd"
    else:
        assert array.compressor is None

    attributes = group.attrs.asdict()
    multiscale = attributes["multiscales"][0]
    assert multiscale["version"] == "0.4"
    names = [axis["name"] for axis in multiscale["axes"]]
    assert names == (["t", "y", "x"] if model == "mono" else ["t", "c", "y", "x"])
    assert multiscale["datasets"][0]["path"] == "0"
    assert multiscale["type"] == "none" and multiscale["metadata"]["method"]
    scale = multiscale["datasets"][0]["coordinateTransformations"][0]
    assert scale["type"] == "scale" and len(scale["scale"]) == len(names)
    assert len(attributes["omero"]["channels"]) == (1 if model == "mono" else 3)
    acquisition = attributes["acquisition"]
    assert acquisition["frames"] == count
    assert acquisition["properties"]["Binning"] == "1"
    planes = zarr_planes(group)
    assert [p["TheT"] for p in planes] == list(range(count))
    assert [p["tags"]["ImageNumber"] for p in planes] == [str(t) for t in range(count)]
    assert all(p["ExposureTime-ms"] == pytest.approx(10.0) for p in planes)
    deltas = [p["DeltaT-ms"] for p in planes]
    assert deltas == sorted(deltas) and len(set(deltas)) == count


def test_snaps_carry_exposure_binning_and_region(tmp_path):
    common = ["--model", "color-roi", "snap", "--binning", "2", "--roi", "16,8,320,240",
              "--exposure", "2.5"]
    tif = tmp_path / "snap.tif"
    png = tmp_path / "snap.png"
    store = tmp_path / "snap.ome.zarr"
    ppm = tmp_path / "snap.ppm"
    for path in (tif, png, store, ppm):
        run = brcam(common + ["-o", str(path)], env=UNPACED)
        assert run.status == 0, run.out + run.err

    expected = read_pnm_stack(ppm)[0]
    assert expected.shape == (240, 320, 3)
    with tifffile.TiffFile(tif) as file:
        assert file.is_ome and not file.is_bigtiff
        assert file.series[0].axes == "YXS"
        assert np.array_equal(file.asarray(), expected)
        tags = page_tags(file, 0)
        assert tags["Binning"] == "2" and tags["Region"] == "16,8,320,240"
        assert tags["Exposure (msec)"] == "2.5000"
        _, _, pixels = ome_pixels(file)
        assert pixels.get("SizeT") == "1"
        assert float(pixels.find(OME + "Plane").get("ExposureTime")) == pytest.approx(2.5)

    texts = png_texts(png)
    assert texts["Binning"] == "2" and texts["Region"] == "16,8,320,240"
    assert texts["Exposure (msec)"] == "2.5000" and texts["Camera"] == "Camera"

    array = zarr.open_group(str(store), mode="r")["0"]
    assert array.shape == (1, 3, 240, 320)
    assert np.array_equal(np.moveaxis(array[0], 0, -1), expected)
    tags = zarr_planes(zarr.open_group(str(store), mode="r"))[0]["tags"]
    assert tags["Binning"] == "2" and tags["Region"] == "16,8,320,240"


def test_pnm_stack_keeps_tags_as_comments(tmp_path, reference):
    path = tmp_path / "live.pgm"
    run = brcam(["--model", "mono", "live", "-n", "3", "-o", str(path)], env=UNPACED)
    assert run.status == 0, run.out + run.err
    assert np.array_equal(read_pnm_stack(path), reference("mono", 3))
    text = open(path, "rb").read()
    assert text.count(b"# ImageNumber=") == 3


@pytest.mark.parametrize(
    "args,message",
    [
        (["--model", "color", "live", "-n", "2", "-o", "c.pgm"], "a colour image needs a .ppm file"),
        (["--model", "color", "snap", "-o", "c.pgm"], "a colour image needs a .ppm file"),
        (["--model", "mono", "live", "-n", "2", "-o", "m.png"], "a PNG file holds one image"),
        (["--model", "mono", "live", "-n", "2", "-o", "m.jpg"], "cannot tell the image format"),
    ],
)
def test_refused_outputs_leave_no_file(tmp_path, args, message):
    run = brcam(args, env=UNPACED, cwd=tmp_path)
    assert run.status != 0
    assert message in run.err
    assert list(tmp_path.iterdir()) == []


# A label that is ASCII, Latin-1 beyond ASCII, beyond Latin-1, and bytes that are not UTF-8.
# The last column is the label in a TIFF page's PageName, which TIFF defines as 7-bit ASCII.
LABELS = [
    ("ascii", b"Cam 1", "Cam 1", "Cam 1"),
    ("latin1", "Kamera \u00b5".encode(), "Kamera \u00b5", r"Kamera \u00b5"),
    ("beyond_latin1", "\u30ab\u30e1\u30e9 \u20ac \U0001f4f7".encode(),
     "\u30ab\u30e1\u30e9 \u20ac \U0001f4f7", r"\u30ab\u30e1\u30e9 \u20ac \U0001f4f7"),
    ("not_utf8", b"Cam \xff\xfe end", "Cam \\xff\\xfe end", r"Cam \xff\xfe end"),
]


@pytest.mark.parametrize("case,label,shown,ascii", LABELS, ids=[c[0] for c in LABELS])
def test_text_is_written_as_each_format_defines_it(tmp_path, case, label, shown, ascii):
    """The label travels in every frame's "Camera" tag: PNG keeps it in tEXt (Latin-1) or iTXt
    (UTF-8), each keyword once; Zarr's JSON is ASCII with escapes, readable by this system's zarr;
    OME-XML is well-formed UTF-8; a TIFF page's tags are 7-bit ASCII with escapes. Bytes that are
    not UTF-8 are kept as \\xNN, never an abort."""
    env = dict(UNPACED)
    label_arg = os.fsdecode(label)  # passed to brcam as the raw bytes
    png = tmp_path / "snap.png"
    run = brcam(["--model", "mono", "--label", label_arg, "snap", "-o", str(png)], env=env)
    assert run.status == 0, run.out + run.err
    chunks = png_chunks(png)
    keywords = [keyword for _, keyword, _ in chunks]
    assert len(keywords) == len(set(keywords)), "a keyword repeats"
    camera = [(kind, text) for kind, keyword, text in chunks if keyword == "Camera"]
    latin1 = all(ord(c) < 256 for c in shown)
    assert camera == [("tEXt" if latin1 else "iTXt", shown)]

    store = tmp_path / (case + ".ome.zarr")
    run = brcam(["--model", "mono", "--label", label_arg, "live", "-n", "3", "-o", str(store)],
                env=env)
    assert run.status == 0, run.out + run.err
    assert run.figure("written") == 3
    for name in (".zattrs", "planes/.zarray", "0/.zarray"):
        assert (store / name).read_bytes().isascii(), name
    group = zarr.open_group(str(store), mode="r")
    assert [p["tags"]["Camera"] for p in zarr_planes(group)] == [shown] * 3

    tif = tmp_path / "run.ome.tif"
    run = brcam(["--model", "mono", "--label", label_arg, "live", "-n", "3", "-o", str(tif)],
                env=env)
    assert run.status == 0, run.out + run.err
    with tifffile.TiffFile(tif) as file:
        ok, errors = xml_well_formed(file.ome_metadata, tmp_path)
        assert ok, errors
        assert len(file.series[0]) == 3 or file.series[0].shape[0] == 3
        for index in range(3):
            raw = file.pages.get(index, aspage=True).tags["PageName"].value
            assert raw.isascii(), raw
            assert f"Camera={ascii}\n" in raw


# A compressed store compresses on threads it starts once, however many frames it takes.
def test_compressed_store_starts_its_threads_once(tmp_path):
    started = []
    for count in (10, 60):
        report = tmp_path / f"threads-{count}"
        run = brcam(
            ["--model", "color", "live", "-n", str(count), "-o", str(tmp_path / f"{count}.ome.zarr")],
            env=dict(UNPACED, LD_PRELOAD=os.environ["RUN_PROBE"], THREADS_STARTED_FILE=str(report)),
        )
        assert run.status == 0, run.out + run.err
        started.append(int(report.read_text()))
    assert started[1] <= started[0] + 2, f"threads started for 10 and 60 frames: {started}"


# The thread that hands a file's bytes to the disk asks for at most 8 MiB a request and, while
# a request of it is blocked (a full disk queue, held here by the preloaded probe), keeps at
# most 64 MiB handed off and not yet asked for; a run ends without waiting for a request that
# never returns.
@pytest.mark.parametrize("hold", [str(128 << 20), "forever"])
def test_write_back_held_up_neither_piles_up_nor_holds_the_run(tmp_path, hold):
    path, log, count = tmp_path / "run.ome.tif", tmp_path / "write-back.log", 300
    run = brcam(
        ["--model", "mono", "live", "-n", str(count), "--queue-frames", str(count + 1),
         "--queue-mib", "460", "-o", str(path)],
        env=dict(UNPACED, LD_PRELOAD=os.environ["RUN_PROBE"], WRITE_BACK_LOG=str(log),
                 HOLD_WRITE_BACK=hold),
    )
    assert run.status == 0, run.out + run.err
    assert run.figure("written") == count
    with tifffile.TiffFile(path) as tif:
        assert len(tif.pages) == count
    requests = [tuple(map(int, line.split())) for line in log.read_text().splitlines()]
    assert requests and all(0 < size <= 8 << 20 for _, size in requests), requests
    if hold == "forever":
        assert len(requests) == 1, requests
    else:
        # 128 MiB were written while the first request was held: the next one starts no more
        # than 64 MiB and a step before the end of what was handed off, far past the first.
        (first, first_size), (second, _) = requests[0], requests[1]
        assert second >= first + first_size + (32 << 20), requests[:3]


# Under a limit on its address space a compressed colour run either writes every frame or
# stops with a clear error and exit status 1; standard output holds the JSON summary alone.
@pytest.mark.parametrize("limit_mib", [300, 400, 450])
def test_compressed_run_under_an_address_space_limit(tmp_path, limit_mib):
    limit = limit_mib << 20

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    for attempt in range(3):
        path = tmp_path / f"run{attempt}.ome.zarr"
        run = brcam(["--json", "--model", "color", "live", "-n", "60", "-o", str(path)],
                    env=UNPACED, preexec=limited)
        summary = json.loads(run.out)
        written = summary["frames"]["written"]
        assert run.status in (0, 1), run.err
        assert "bad_alloc" not in run.err and "Error allocating" not in run.out + run.err
        if run.status == 0:
            assert written == 60
        else:
            assert "out of memory" in run.err or "threads" in run.err, run.err
        if written:
            assert zarr.open_group(str(path), mode="r")["0"].shape[0] == written
