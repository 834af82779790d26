"""pytest plugin: a passed test's tmp_path goes when the test ends (the recordings of a run are
up to hundreds of megabytes); a failed test's stays in the base folder for a look."""

import shutil

import pytest


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    if call.when == "call":
        item.call_passed = outcome.get_result().passed


@pytest.fixture(autouse=True)
def remove_files_of_passed_test(request, tmp_path):
    yield
    if getattr(request.node, "call_passed", False):
        shutil.rmtree(tmp_path, ignore_errors=True)
