"""Thumbnails of a tree on a local Dask cluster of two worker processes: the
same files `zanpictors thumb` writes, failures reported per file, and a
worker killed in the middle of the run."""
import os
import pathlib
import shutil
import subprocess

import pytest

distributed = pytest.importorskip("distributed")

from zanpictors.dask import freedesktop_name, thumbnail_tree  # noqa: E402
from conftest import SAMPLES, sample_files  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture
def tree(tmp_path):
    """The samples in two folders, with files that give no thumbnail: text,
    a damaged JPEG, a FIFO (not a regular file) and a dangling link."""
    source = tmp_path / "source"
    for i, path in enumerate(sample_files()):
        folder = source / ("a" if i % 2 else "b/c")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, folder / path.name)
    (source / "notes.txt").write_text("not a picture\n")
    (source / "b" / "cut.jpg").write_bytes((SAMPLES / "landscape.jpg").read_bytes()[:200])
    os.mkfifo(source / "pipe.jpg")
    os.symlink(source / "gone.jpg", source / "a" / "dangling.jpg")
    return source


FAILING = {"notes.txt", "b/cut.jpg", "pipe.jpg", "a/dangling.jpg"}


def test_tree_gives_the_thumbnails_thumb_writes_and_reports_failures(client, tree, tmp_path):
    target = tmp_path / "target"
    report = thumbnail_tree(tree, target, 128, client=client, files_per_task=4)
    good = [p for p in tree.rglob("*") if p.is_file() and str(p.relative_to(tree)) not in FAILING]
    assert report.done == len(good) and report.skipped == 0
    assert report.failed == len(FAILING)
    assert {os.path.relpath(path, tree) for path, _ in report.failures} == FAILING
    reasons = dict((os.path.relpath(path, tree), reason) for path, reason in report.failures)
    assert reasons["notes.txt"].startswith("NoThumbnailError")
    assert reasons["a/dangling.jpg"].startswith("FileNotFoundError")
    assert reasons["pipe.jpg"].startswith("UnreadableError")
    assert report.tasks > 2 and report.elapsed > 0
    # The files `zanpictors thumb` writes for the same files (every sample
    # name is unique, so one folder holds them all).
    cli = os.environ.get("ZAN_CLI_PATH")
    if cli and os.access(cli, os.X_OK):
        out = tmp_path / "cli"
        subprocess.run([cli, "thumb", *map(str, good), "-s", "128", "-d", str(out), "-j", "2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for path in good:
            written = (target / path.relative_to(tree)).with_name(path.name + ".png")
            assert written.read_bytes() == (out / (path.name + ".png")).read_bytes(), path.name
    # A second run finds every thumbnail newer than its file.
    again = thumbnail_tree(tree, target, 128, client=client)
    assert again.skipped == len(good) and again.done == 0 and again.failed == len(FAILING)


def test_freedesktop_names(client, tree, tmp_path):
    target = tmp_path / "thumbnails"
    report = thumbnail_tree(tree / "a", target, 128, client=client, freedesktop_names=True)
    names = {p.name for p in target.iterdir()}
    files = [p for p in (tree / "a").iterdir() if p.name != "dangling.jpg"]
    assert report.done == len(files)
    assert names == {freedesktop_name(p) for p in files}
    png = (target / freedesktop_name(files[0])).read_bytes()
    assert b"tEXtThumb::URI\0file://" in png and b"tEXtThumb::MTime\0" in png


class KillOnce(distributed.WorkerPlugin):
    """Ends its worker's process at the first task it starts, once in the
    whole cluster (the marker file says it happened)."""

    def __init__(self, marker):
        self.marker = marker

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing":
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            os._exit(1)


def test_a_worker_killed_mid_run_still_ends_with_every_file_done(tree, tmp_path):
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    with distributed.Client(cluster) as c:
        marker = tmp_path / "killed"
        c.register_worker_plugin(KillOnce(str(marker)), name="kill-once")
        report = thumbnail_tree(tree, tmp_path / "target", 96, client=c, files_per_task=2)
    cluster.close()
    assert marker.exists(), "a worker was killed"
    good = [p for p in tree.rglob("*") if p.is_file() and str(p.relative_to(tree)) not in FAILING]
    assert report.done + report.skipped == len(good)
    assert report.failed == len(FAILING)
