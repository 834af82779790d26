"""Runs that end early leave files that read back with every frame completely written, the
frame count in the metadata matching them, and a summary that accounts for every frame."""

import json
import os
import re
import resource
import shutil
import signal
import subprocess

import numpy as np
import pytest
import tifffile
import zarr

from conftest import BRCAM, brcam, brcam_signalled, read_pnm_stack, tiffinfo_ok

FORMATS = ["run.ome.tif", "run.ome.zarr", "run.pgm"]



def frames_in(path):
    """Frames a reader finds in the file, after checking the file's own count agrees."""
    path = str(path)
    if path.endswith(".tif"):
        ok, errors = tiffinfo_ok(path)
        assert ok, errors
        with tifffile.TiffFile(path) as tif:
            assert tif.is_ome
            size_t = int(re.search(r'SizeT="(\d+)"', tif.ome_metadata).group(1))
            planes = tif.ome_metadata.count("<Plane ")
            data = tif.asarray()
            assert size_t == planes == len(tif.pages) == data.shape[0]
            return data.shape[0]
    if path.endswith(".ome.zarr"):
        group = zarr.open_group(path, mode="r")
        data = group["0"][:]
        assert group.attrs["acquisition"]["frames"] == data.shape[0]
        return data.shape[0]
    return read_pnm_stack(path).shape[0]


@pytest.mark.parametrize("name", FORMATS)
# A hang-up (the terminal or the ssh session closed) stops the run as SIGTERM does.
@pytest.mark.parametrize("sig,status,word", [(signal.SIGINT, 130, "interrupted"),
                                             (signal.SIGTERM, 143, "terminated"),
                                             (signal.SIGHUP, 143, "terminated")])
def test_signal_stops_the_run_and_keeps_the_file(tmp_path, name, sig, status, word):
    path = tmp_path / name
    run = brcam_signalled(
        ["--model", "mono", "live", "--seconds", "60", "-o", str(path)], sig, path
    )
    assert run.status == status, run.out + run.err
    assert f"{word}; the run was stopped" in run.err
    run.check_accounting()
    assert run.figure("written") > 0
    assert run.figure("not_written") == 0
    assert frames_in(path) == run.figure("written")


@pytest.mark.parametrize("name", FORMATS)
def test_standard_error_a_pipe_nobody_reads_loses_only_the_log_lines(tmp_path, name):
    # The reader of standard error has gone before the first log line; -v logs every frame.
    path = tmp_path / name
    reader, writer = os.pipe()
    os.close(reader)
    try:
        completed = subprocess.run([BRCAM, "--json", "-v", "--model", "mono", "live", "-n", "60",
                                    "-o", str(path)], stdout=subprocess.PIPE, stderr=writer,
                                   stdin=subprocess.DEVNULL, text=True, timeout=300)
    finally:
        os.close(writer)
    assert completed.returncode == 0, completed.stdout
    summary = json.loads(completed.stdout)
    assert summary["exitStatus"] == 0
    assert frames_in(path) == 60


def limit_file_size(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


@pytest.mark.parametrize("name", ["run.ome.tif", "run.pgm", "run.tif"])
def test_file_size_limit_ends_the_run_with_its_reason(tmp_path, name):
    path = tmp_path / name
    run = brcam(["--model", "mono", "live", "-n", "40", "-o", str(path)],
                preexec=limit_file_size(12 * 1024 * 1024))
    assert run.status == 1, run.out + run.err
    assert "File too large" in run.err
    assert "taken but not written" in run.err
    run.check_accounting()
    assert run.figure("not_written") > 0
    assert frames_in(path) == run.figure("written")


@pytest.fixture
def small_disk(tmp_path):
    """A 24 MiB file system of its own, when this process may mount one."""
    mount = tmp_path / "disk"
    mount.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a small file system needs root")
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("cannot mount a small file system here: " + made.stderr.strip())
    yield mount
    subprocess.run(["umount", str(mount)], check=True)


@pytest.mark.parametrize("name", FORMATS)
def test_full_disk_ends_the_run_with_every_whole_frame(small_disk, name):
    path = small_disk / name
    args = ["--model", "mono", "live", "-n", "60", "-o", str(path)]
    if name.endswith(".zarr"):
        args += ["--compression", "none"]
    run = brcam(args)
    assert run.status == 1, run.out + run.err
    assert "No space left on device" in run.err
    assert "taken but not written" in run.err
    run.check_accounting()
    assert 0 < run.figure("written") < 60
    assert frames_in(path) == run.figure("written")
