"""The package in the environments scripts really run in: a locale that writes numbers with a
comma or lower-cases 'I' differently, threads, sub-interpreters."""

import os
import re
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

from brcam import _brcam


def _locale_environment(name, tmp_path):
    """An environment in which Python can set the locale `name`: the system's, or one built into
    a folder of the test's own when the system lacks it (localedef from the locale sources)."""
    probe = f"import locale; locale.setlocale(locale.LC_ALL, {name!r})"
    environment = dict(os.environ)
    if subprocess.run([sys.executable, "-c", probe], capture_output=True).returncode == 0:
        return environment
    folder = tmp_path / "locales"
    language, charset = name.split(".")
    if shutil.which("localedef"):
        folder.mkdir(exist_ok=True)
        subprocess.run(["localedef", "-i", language, "-f", charset, str(folder / name)],
                       capture_output=True)
        environment["LOCPATH"] = str(folder)
        if subprocess.run([sys.executable, "-c", probe], capture_output=True,
                          env=environment).returncode == 0:
            return environment
    pytest.skip(f"the locale {name} cannot be had here (scripts/setup installs it)")


def _run_script(script, environment, cwd):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                            text=True, env=environment, cwd=cwd, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


_DECIMAL_COMMA_SCRIPT = """
    import locale, re
    import brcam
    import _simcontrol
    locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    assert locale.localeconv()["decimal_point"] == ","
    _simcontrol.set_paced(False)
    with brcam.open(model="mono") as cam:
        cam["Exposure (msec)"] = 2.5
        assert cam["Exposure (msec)"] == 2.5, cam["Exposure (msec)"]
        cam["Exposure (msec)"] = 10
        frames = list(cam.live(count=3))
        assert all(f.elapsed_ms >= 0 for f in frames), [f.elapsed_ms for f in frames]
        properties = dict(cam._recorded_properties())
        assert properties["Exposure (msec)"] == "10.0000", properties["Exposure (msec)"]
        with brcam.writer("run.ome.tif", camera=cam) as w:
            for frame in frames:
                w.write(frame)
"""


@pytest.mark.skipif(not _brcam.has_save, reason="built without the image files")
def test_a_script_under_a_decimal_comma_locale_reads_and_writes_numbers_with_a_point(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    _run_script(_DECIMAL_COMMA_SCRIPT, _locale_environment("de_DE.UTF-8", tmp_path), tmp_path)
    with tifffile.TiffFile(tmp_path / "run.ome.tif") as tiff:
        xml = tiff.ome_metadata
    planes = re.findall(r"<Plane [^>]*>", xml)
    assert len(planes) == 3
    for plane in planes:
        assert 'ExposureTime="10"' in plane, plane
        assert re.search(r'DeltaT="[0-9.]+"', plane), plane
    assert '<M K="Exposure (msec)">10.0000</M>' in xml


_DOTLESS_I_SCRIPT = """
    import locale
    import numpy as np
    import brcam
    locale.setlocale(locale.LC_ALL, "tr_TR.UTF-8")
    image = np.zeros((4, 6), np.uint8)
    for name in ("RUN.TIF", "SNAP.PGM", "IMAGE.PNG", "STACK.OME.TIFF"):
        assert brcam.save(name, image) == 1, name
"""


@pytest.mark.skipif(not _brcam.has_save, reason="built without the image files")
def test_file_endings_are_told_in_a_turkish_locale(tmp_path):
    _run_script(_DOTLESS_I_SCRIPT, _locale_environment("tr_TR.UTF-8", tmp_path), tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == [
        "IMAGE.PNG", "RUN.TIF", "SNAP.PGM", "STACK.OME.TIFF"]


_SUB_INTERPRETER_SCRIPT = """
    try:
        import _interpreters as interpreters
    except ImportError:
        import _xxsubinterpreters as interpreters
    sub = interpreters.create()
    try:
        interpreters.run_string(sub, "import brcam")
    except Exception as error:
        print(error)
    else:
        print("imported")
"""


def test_import_in_a_sub_interpreter_is_a_clean_import_error(tmp_path):
    pytest.importorskip("_xxsubinterpreters" if sys.version_info < (3, 13) else "_interpreters")
    out = _run_script(_SUB_INTERPRETER_SCRIPT, dict(os.environ, PYTHONWARNINGS="ignore"),
                      tmp_path)
    assert "ImportError" in out
    assert "brcam works in the main interpreter only, not in a sub-interpreter" in out


def test_the_label_and_names_answer_while_another_thread_snaps(open_camera):
    import threading
    cam = open_camera(model="mono")
    cam["SnapDelay (msec)"] = 5000
    started = threading.Event()

    def snap():
        started.set()
        cam.snap()

    snapper = threading.Thread(target=snap)
    snapper.start()
    started.wait()
    time.sleep(0.5)  # the snap is waiting out its delay, holding the camera
    try:
        # Neither waits for the snap, which goes on for seconds after these returned.
        assert cam.label == "Camera"
        assert cam.device_name == "BRCam"
        assert snapper.is_alive()
    finally:
        snapper.join()
