"""Output names brcam did not make, or another run is writing: refused, and left as they were."""

import os
import signal
import stat
import subprocess
import tempfile
import time

import pytest

from conftest import BRCAM, UNPACED, brcam
from test_early_end import FORMATS, frames_in


def wait_for(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert os.path.exists(path), f"{path} did not appear"


@pytest.mark.parametrize("name", FORMATS)
def test_a_second_run_into_a_name_being_written_is_refused(tmp_path, name):
    path = tmp_path / name
    first = subprocess.Popen([BRCAM, "--model", "mono", "live", "--seconds", "60", "-o", str(path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The store's group document, or the file, is there once the first run has it locked.
        wait_for(path / ".zgroup" if name.endswith(".zarr") else path)
        second = brcam(["--json", "--model", "mono", "live", "-n", "30", "-o", str(path)])
        assert second.status == 1, second.out + second.err
        assert f"cannot write {path}: another run is writing it" in second.err
        assert '"exitStatus": 1' in second.out
    finally:
        first.send_signal(signal.SIGINT)
        out, err = first.communicate(timeout=60)
    assert first.returncode == 130, out + err
    written = int(out.split(" written,")[0].rsplit(" ", 1)[1])
    assert written > 0
    assert frames_in(path) == written


@pytest.mark.parametrize("name", ["f.pgm", "f.ome.tif"])
def test_a_fifo_is_refused_and_kept(tmp_path, name):
    fifo = tmp_path / name
    os.mkfifo(fifo)
    run = brcam(["--model", "mono", "snap", "-o", str(fifo)], env=UNPACED)
    assert run.status == 1, run.out + run.err
    assert "it is not a regular file" in run.err
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


def test_a_link_to_standard_output_is_refused_and_kept(tmp_path):
    link = tmp_path / "out.pgm"
    os.symlink("/dev/stdout", link)
    run = brcam(["--model", "mono", "live", "-n", "2", "-o", str(link)], env=UNPACED)
    assert run.status == 1, run.out + run.err
    assert "it is not a regular file" in run.err
    assert os.readlink(link) == "/dev/stdout"


def as_nobody():
    """Runs the child as an ordinary user when the tests run as root, who may delete anything."""
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


def test_an_old_store_that_cannot_be_emptied_is_refused_before_anything_is_deleted():
    # A folder of its own the ordinary user may write (pytest's are the test user's alone).
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o777)
        store = os.path.join(folder, "old.ome.zarr")
        args = [BRCAM, "--model", "mono", "live", "-n", "3", "-o", store]
        environment = dict(os.environ, **UNPACED)
        made = subprocess.run(args, capture_output=True, text=True, env=environment,
                              preexec_fn=as_nobody, timeout=120)
        assert made.returncode == 0, made.stderr
        before = sorted(os.path.relpath(os.path.join(d, f), store)
                        for d, _, files in os.walk(store) for f in files)
        os.chmod(os.path.join(store, "planes"), 0o555)
        try:
            again = subprocess.run(args, capture_output=True, text=True, env=environment,
                                   preexec_fn=as_nobody, timeout=120)
            after = sorted(os.path.relpath(os.path.join(d, f), store)
                           for d, _, files in os.walk(store) for f in files)
        finally:
            os.chmod(os.path.join(store, "planes"), 0o755)
    assert again.returncode == 1, again.stderr
    assert f"cannot replace {store}: {store}/planes cannot be emptied: Permission denied" \
        in again.stderr
    assert after == before
