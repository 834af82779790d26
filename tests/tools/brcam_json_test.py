#!/usr/bin/env python3
"""brcam --json end to end: every document is parsed with Python's json module and checked
against what the plain output of the same command says.

Usage: brcam_json_test.py BRCAM FAKE_MODULE [unittest arguments]
"""
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BRCAM = ""
FAKE_MODULE = ""
MODELS = ["mono", "color", "color-roi"]


def run(*args):
    return subprocess.run([BRCAM, *args], capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def run_json(test, *args, status=0):
    result = run("--json", *args)
    test.assertEqual(result.returncode, status, result.stderr)
    return json.loads(result.stdout), result


def table_rows(table):
    """The props table as {name: [cells]}, cut at the header's column starts."""
    lines = table.splitlines()
    header = lines[0]
    starts = [0] + [header.index(column) for column in
                    ("TYPE", "VALUE", "READ-ONLY", "LIMITS", "ALLOWED VALUES")]
    rows = {}
    for line in lines[1:]:
        cells = []
        for i, start in enumerate(starts):
            end = starts[i + 1] if i + 1 < len(starts) else None
            cells.append(line[start:end].rstrip())
        rows[cells[0]] = cells
    return rows


def number(value):
    """A limit as the table prints it."""
    return f"{value:.10g}"


class PropsTest(unittest.TestCase):
    def test_every_property_of_the_table_with_its_type_value_limits_and_allowed_values(self):
        for model in MODELS:
            with self.subTest(model=model):
                document, _ = run_json(self, "--model", model, "props")
                plain = run("--model", model, "props")
                self.assertEqual(plain.returncode, 0, plain.stderr)
                rows = table_rows(plain.stdout)
                properties = document["properties"]
                self.assertEqual([p["name"] for p in properties], list(rows))
                self.assertEqual(document["device"], "BRCam")
                for p in properties:
                    name, kind, value, read_only, limits, allowed = rows[p["name"]]
                    self.assertEqual(p["type"], kind)
                    self.assertEqual(p["value"], value)
                    self.assertEqual(p["readOnly"], read_only == "yes")
                    bounds = p["limits"]
                    self.assertEqual(
                        "" if bounds is None else f"{number(bounds['low'])} .. {number(bounds['high'])}",
                        limits)
                    self.assertEqual(", ".join(p["allowed"]), allowed)
                    self.assertEqual(p["allowedValues"], p["allowed"])  # the old name
                    if kind in ("Integer", "Float"):
                        self.assertEqual(p["number"], float(value))
                    else:
                        self.assertIsNone(p["number"])

    def test_the_vocabulary_is_the_live_views(self):
        # The same names and shapes as GET /api/properties: limits {"low", "high"} or null,
        # allowed values as texts, the value as the camera's text and as a number.
        document, _ = run_json(self, "--model", "color", "props")
        by_name = {p["name"]: p for p in document["properties"]}
        self.assertEqual(by_name["WhiteBalance_GainR"]["limits"], {"low": 128, "high": 640})
        self.assertIsInstance(by_name["WhiteBalance_GainR"]["number"], int)
        self.assertEqual(by_name["TransposeXY"]["allowed"], ["0", "1"])
        self.assertIsNone(by_name["Binning"]["limits"])
        exposure = by_name["Exposure (msec)"]
        self.assertEqual((exposure["value"], exposure["number"]), ("10.0000", 10.0))
        self.assertEqual(list(exposure)[:7],
                         ["name", "type", "value", "number", "readOnly", "limits", "allowed"])


class GetTest(unittest.TestCase):
    def test_values_match_the_plain_lines(self):
        names = ["Binning", "Exposure (msec)", "PixelType", "Name"]
        document, _ = run_json(self, "--model", "mono", "get", *names)
        plain = run("--model", "mono", "get", *names)
        self.assertEqual(list(document), names)
        # Numbers as numbers, texts as texts; the plain lines give the camera's text.
        self.assertEqual(document["Binning"], 1)
        self.assertEqual(document["Exposure (msec)"], 10.0)
        self.assertEqual(document["Name"], "BRCam")
        lines = dict(line.split("=", 1) for line in plain.stdout.splitlines())
        self.assertEqual(list(lines), names)
        self.assertEqual(float(lines["Exposure (msec)"]), document["Exposure (msec)"])

    def test_a_failed_name_leaves_a_document_of_the_others_that_says_what_failed(self):
        document, result = run_json(self, "get", "Binning", "Nope", "Name", status=1)
        self.assertEqual(document, {"Binning": 1, "Name": "BRCam",
                                    "errors": {"Nope": 'no property "Nope"; brcam props lists them'}})
        self.assertEqual(result.stderr.splitlines(),
                         ['brcam: no property "Nope"; brcam props lists them'])
        # Nothing read at all: still a document that says why.
        document, _ = run_json(self, "get", "Nope", status=1)
        self.assertEqual(list(document), ["errors"])


class InfoAndVersionTest(unittest.TestCase):
    def test_info_holds_the_versions_catalogue_and_device(self):
        document, _ = run_json(self, "--model", "mono", "info")
        self.assertEqual(document["module"]["version"], 10)
        self.assertEqual(document["module"]["interfaceVersion"], 65)
        self.assertEqual(document["catalogue"], [
            {"name": "BRCam", "type": 2, "camera": True, "description": "Brenlo Camera"}])
        self.assertEqual(document["device"]["name"], "BRCam")
        self.assertEqual(document["device"]["label"], "Camera")
        properties = document["device"]["properties"]
        self.assertEqual(properties["Name"], "BRCam")
        self.assertEqual(properties["PixelType"], "8bit_MONO")
        plain = run("--model", "mono", "info").stdout
        for name, value in properties.items():
            self.assertIn(f"  {name}: {value}\n", plain)

    def test_version(self):
        document, _ = run_json(self, "--version")
        self.assertEqual(document["hostInterfaceVersion"], 65)
        self.assertEqual(document["module"]["version"], 10)
        self.assertEqual(document["module"]["interfaceVersion"], 65)
        self.assertEqual(run("--version").stdout.splitlines()[0], "brcam " + document["brcam"])


class SnapTest(unittest.TestCase):
    def test_snap_names_the_file_and_the_geometry(self):
        with tempfile.TemporaryDirectory() as folder:
            path = str(Path(folder) / "snap.pgm")
            document, _ = run_json(self, "--model", "mono", "snap", "--roi", "0,0,64,32", "-o",
                                   path)
            self.assertGreater(Path(path).stat().st_size, 64 * 32)
        self.assertEqual(document, {"output": path, "width": 64, "height": 32,
                                    "bytesPerPixel": 1, "layout": "8-bit grey"})


class LiveTest(unittest.TestCase):
    def test_summary_of_a_saved_run(self):
        with tempfile.TemporaryDirectory() as folder:
            path = str(Path(folder) / "run.tif")
            document, result = run_json(self, "--model", "mono", "live", "-n", "5", "-o", path)
        self.assertEqual(document["frames"]["taken"], 5)
        self.assertEqual(document["frames"]["received"], 5)
        self.assertEqual(document["frames"]["written"], 5)
        self.assertEqual(document["frames"]["lost"], 0)
        self.assertEqual(document["frames"]["notWritten"], 0)
        self.assertEqual(document["output"], {"path": path, "frames": 5})
        # The default queue is sized for the run: never more frames than it takes.
        self.assertEqual(document["queue"]["capacityFrames"], 5)
        self.assertGreaterEqual(document["queue"]["capacityBytes"], 5 * 1280 * 1024)
        self.assertFalse(document["queue"]["sizedAsAsked"])
        self.assertGreater(document["framesPerSecond"], 0)
        self.assertEqual(document["exitStatus"], 0)
        self.assertEqual(document["problems"], [])
        self.assertIn("[Camera] Sequence thread exiting", result.stderr)

    def test_lost_frames_are_counted_and_give_status_3(self):
        document, result = run_json(self, "--module", FAKE_MODULE, "live", "-n", "3000",
                                    "--queue-frames", "1", status=3)
        frames = document["frames"]
        self.assertEqual(frames["taken"], 3000)
        self.assertGreater(frames["lost"], 0)
        self.assertEqual(frames["received"] + frames["lost"], 3000)
        self.assertEqual(frames["written"], 0)
        self.assertGreater(document["queue"]["queueFullEvents"], 0)
        self.assertIsNone(document["output"])
        self.assertEqual(document["exitStatus"], 3)
        self.assertEqual(len(document["problems"]), 1)
        self.assertIn(document["problems"][0], result.stderr)


class ErrorsTest(unittest.TestCase):
    """Every --json run prints one document on standard output, a failed one included; the
    message still goes to standard error as it does without --json."""

    CASES = [
        # (arguments, exit status, the error's start)
        (["--set", "Nope=1", "props"], 1, 'no property "Nope"'),
        (["--set", "Binnig=2", "props"], 1, 'no property "Binnig"; did you mean "Binning"?'),
        (["--set", "Binning=3", "get", "Binning"], 1, 'cannot set "Binning" to "3"'),
        (["--module", "/nonexistent/libdal_none.so", "info"], 1, "cannot load module"),
        (["bogus"], 2, 'unknown command "bogus"'),
        (["live"], 2, "live needs -n N or --seconds S"),
        (["props", "--frobnicate"], 2, 'unexpected argument "--frobnicate"'),
        ([], 2, "no command given"),
    ]

    def test_a_failed_command_prints_a_document_with_the_error_and_the_exit_status(self):
        for args, status, error in self.CASES:
            with self.subTest(args=args):
                document, result = run_json(self, *args, status=status)
                self.assertEqual(set(document), {"error", "exitStatus"})
                self.assertTrue(document["error"].startswith(error), document["error"])
                self.assertEqual(document["exitStatus"], status)
                self.assertIn("brcam: " + document["error"], result.stderr)

    def test_json_after_the_command_counts_too(self):
        document, _ = run_json(self, "props", "--set", "Nope=1", "--json", status=1)
        self.assertTrue(document["error"].startswith('no property "Nope"'))

    def test_help_is_a_document(self):
        for args in (["--help"], ["live", "--help"]):
            with self.subTest(args=args):
                document, result = run_json(self, *args)
                self.assertEqual(document["exitStatus"], 0)
                self.assertEqual(document["help"], run(*args).stdout)
                self.assertEqual(result.stderr, "")
        self.assertIn("--end-on-overflow", run_json(self, "live", "--help")[0]["help"])

    def test_a_version_without_its_module_says_why(self):
        document, _ = run_json(self, "--module", "/nonexistent/libdal_none.so", "--version",
                               status=1)
        self.assertIsNone(document["module"])
        self.assertTrue(document["error"].startswith("cannot load module"))
        self.assertEqual(document["exitStatus"], 1)


if __name__ == "__main__":
    BRCAM, FAKE_MODULE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
