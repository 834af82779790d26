"""The package as users meet it: help, stubs, the installed copy."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import brcam

STUBS = pathlib.Path(brcam.__file__).with_name("__init__.pyi")


def test_every_public_name_is_documented():
    assert brcam.__doc__ and "brcam.open" in brcam.__doc__
    for name in brcam.__all__:
        item = getattr(brcam, name)
        if inspect.isclass(item) or inspect.isfunction(item):
            assert inspect.getdoc(item), name
    for cls in (brcam.Camera, brcam.Live):
        for name, member in vars(cls).items():
            if not name.startswith("_") and callable(member):
                assert inspect.getdoc(member), f"{cls.__name__}.{name}"


def test_stubs_declare_what_the_package_has():
    tree = ast.parse(STUBS.read_text())
    declared = {node.name: node for node in tree.body
                if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    declared.update({t.id: None for node in tree.body if isinstance(node, ast.AnnAssign)
                     for t in [node.target]})
    assert set(brcam.__all__) <= set(declared)
    for cls in (brcam.Camera, brcam.Live, brcam.LiveSummary, brcam.Frame, brcam.Writer):
        stub = {n.name for n in declared[cls.__name__].body if isinstance(n, ast.FunctionDef)}
        stub |= {n.target.id for n in declared[cls.__name__].body if isinstance(n, ast.AnnAssign)}
        public = {n for n in dir(cls) if not n.startswith("_")}
        assert public <= stub, cls.__name__
    live_stub = declared["Camera"]
    live = next(n for n in live_stub.body if isinstance(n, ast.FunctionDef) and n.name == "live")
    names = [a.arg for a in live.args.args + live.args.kwonlyargs][1:]
    assert names == list(inspect.signature(brcam.Camera.live).parameters)[1:]
    # Everything after count is keyword-only, in the stub as in the package.
    keyword_only = [name for name, parameter in inspect.signature(brcam.Camera.live)
                    .parameters.items() if parameter.kind is inspect.Parameter.KEYWORD_ONLY]
    assert [a.arg for a in live.args.kwonlyargs] == keyword_only == names[1:]


def test_help_runs():
    text = subprocess.run([sys.executable, "-c", "import brcam; help(brcam)"],
                          capture_output=True, text=True, check=True,
                          env={**os.environ, "PAGER": "cat"}).stdout
    assert "Camera" in text and "snap" in text


@pytest.mark.skipif(not os.environ.get("BRCAM_TEST_BUILD"), reason="needs the build folder")
def test_cmake_install_gives_a_package_that_works_on_its_own(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ.get("BRCAM_TEST_CMAKE", "cmake"), "--install",
                    os.environ["BRCAM_TEST_BUILD"], "--prefix", str(prefix)], check=True,
                   capture_output=True)
    packages = [p.parent for p in prefix.rglob("brcam/__init__.py")]
    assert len(packages) == 1
    site = packages[0].parent
    assert site.name in ("dist-packages", "site-packages")
    code = ("import brcam; c = brcam.open(model='mono'); print(c.snap().shape, "
            "brcam.default_module())")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=env, check=True, cwd=tmp_path).stdout
    shape, module = out.split(") ")
    assert shape == "(1024, 1280"
    assert module.strip() == str(next(prefix.rglob("lib*/libdal_BrenloCamera.so")))


@pytest.mark.skipif(not os.environ.get("BRCAM_TEST_BUILD"), reason="needs the build folder")
def test_an_install_into_the_users_own_folder_is_imported_without_pythonpath(tmp_path):
    # As the README shows it: cmake --install ... --prefix ~/.local
    home = tmp_path / "home"
    prefix = home / ".local"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONNOUSERSITE")}
    env["HOME"] = str(home)
    subprocess.run([os.environ.get("BRCAM_TEST_CMAKE", "cmake"), "--install",
                    os.environ["BRCAM_TEST_BUILD"], "--prefix", str(prefix)], check=True,
                   capture_output=True, env=env)
    out = subprocess.run([sys.executable, "-c", "import brcam; print(brcam.__file__)"],
                         capture_output=True, text=True, env=env, check=True,
                         cwd=tmp_path).stdout
    assert pathlib.Path(out.strip()).is_relative_to(prefix)


def test_the_interpreter_exits_cleanly_with_daemon_threads_still_waiting_on_the_camera():
    code = """
import threading, time, brcam
cam = brcam.open(model="mono")
def live():
    for _ in cam.live():
        pass
def snaps():
    while True:
        cam.snap()
for target in (live, snaps):
    threading.Thread(target=target, daemon=True).start()
time.sleep(0.2)
"""
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0, done.stderr
