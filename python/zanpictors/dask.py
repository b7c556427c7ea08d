"""Thumbnails of a whole tree of files on a Dask cluster.

    >>> from zanpictors.dask import thumbnail_tree
    >>> report = thumbnail_tree("/archive/photos", "/archive/thumbs", 256)
    >>> print(report)

Without a client a local cluster of one worker process per processor runs
the work; with one (``Client("tcp://scheduler:8786")``) the work runs on
whatever machines that cluster has, all of which must see the source and
target trees at the same paths (shared storage).

The files are split into tasks of a few dozen files each. A task writes
each thumbnail to a temporary name and renames it into place, so a task
that runs twice (Dask reruns the tasks of a worker that died) writes the
same files again and leaves no half-written one; a file that fails is
reported with its reason and never stops the run.
"""
import hashlib
import math
import os
import struct
import threading
import time
import urllib.parse
import zlib
from dataclasses import dataclass, field

import zanpictors

__all__ = ["thumbnail_tree", "Report", "freedesktop_name"]


@dataclass
class Report:
    """What a run did: files thumbnailed (done), left alone because their
    thumbnail was newer than them (skipped), and failed, with (path, reason)
    for each failure; the number of tasks and the seconds the run took."""
    done: int = 0
    skipped: int = 0
    failed: int = 0
    failures: list = field(default_factory=list)
    tasks: int = 0
    elapsed: float = 0.0

    @property
    def files(self):
        return self.done + self.skipped + self.failed

    def __str__(self):
        rate = self.done / self.elapsed if self.elapsed > 0 else 0.0
        lines = [f"{self.files} files in {self.tasks} tasks: {self.done} done, {self.skipped} skipped, "
                 f"{self.failed} failed in {self.elapsed:.1f} s ({rate:.1f} files/s)"]
        lines += [f"  {path}: {reason}" for path, reason in self.failures]
        return "\n".join(lines)


def file_uri(path):
    """The file:// URI of an absolute path, as desktops spell it."""
    return "file://" + urllib.parse.quote(os.path.abspath(path), safe="/")


def freedesktop_name(path):
    """The freedesktop thumbnail name of a file: the MD5 of its URI, in hex, + '.png'."""
    return hashlib.md5(file_uri(path).encode("utf-8")).hexdigest() + ".png"


def _png_with_text(png, pairs):
    """The PNG with tEXt chunks (key, value) inserted before its IEND chunk."""
    chunks = b""
    for key, value in pairs:
        data = key.encode("latin-1") + b"\0" + value.encode("latin-1", "replace")
        chunks += struct.pack(">I", len(data)) + b"tEXt" + data + struct.pack(">I", zlib.crc32(b"tEXt" + data))
    end = png.rfind(b"IEND") - 4
    return png[:end] + chunks + png[end:]


def _target_path(source, target, rel, freedesktop_names):
    if freedesktop_names:
        return os.path.join(target, freedesktop_name(os.path.join(source, rel)))
    return os.path.join(target, rel + ".png")


def _write_atomically(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    temporary = f"{path}.{os.getpid()}.{threading.get_ident()}.part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def thumbnail_files(source, target, rels, size, freedesktop_names, settings):
    """One task: thumbnails of the files `rels` (relative to source) into the
    target tree. Returns (rel, outcome, reason) per file, outcome one of
    "done", "skipped", "failed". Never raises for a single file."""
    results = []
    for rel in rels:
        path = os.path.join(source, rel)
        out = _target_path(source, target, rel, freedesktop_names)
        try:
            mtime = os.stat(path).st_mtime
            try:
                if os.stat(out).st_mtime >= mtime:
                    results.append((rel, "skipped", ""))
                    continue
            except FileNotFoundError:
                pass
            png = zanpictors.thumbnail(path, size, format="png", **settings)
            if freedesktop_names:
                png = _png_with_text(png, [("Thumb::URI", file_uri(path)), ("Thumb::MTime", str(int(mtime)))])
            _write_atomically(out, png)
            results.append((rel, "done", ""))
        except Exception as e:  # a file's failure is reported, never raised
            results.append((rel, "failed", f"{type(e).__name__}: {e}"))
    return results


def _walk(source):
    """Every file below source (symbolic links to folders not followed), as
    sorted paths relative to it."""
    rels = []
    for root, dirs, files in os.walk(source):
        dirs.sort()
        for name in files:
            rels.append(os.path.relpath(os.path.join(root, name), source))
    rels.sort()
    return rels


def _partition(items, parts):
    size = max(1, math.ceil(len(items) / max(1, parts)))
    return [items[i:i + size] for i in range(0, len(items), size)]


def thumbnail_tree(source, target, size=256, client=None, freedesktop_names=False, files_per_task=None,
                   retries=3, **settings):
    """Thumbnails (PNG) of every file below `source`, written under `target`.

    Each file's thumbnail goes to target/<path relative to source>.png, or
    with freedesktop_names=True to target/<md5 of the file's URI>.png with
    the Thumb::URI and Thumb::MTime texts of the freedesktop Thumbnail
    Managing Standard. A thumbnail newer than its file is kept (counted as
    skipped). size is N or (width, height); keyword settings as for
    zanpictors.thumbnail. files_per_task defaults to a share that gives each
    worker about eight tasks (at most 64 files each); retries is how often
    Dask reruns a task that raised. Returns a Report."""
    from dask.distributed import Client, LocalCluster, as_completed

    started = time.monotonic()
    source = os.path.abspath(source)
    target = os.path.abspath(target)
    if not os.path.isdir(source):
        raise NotADirectoryError(f"{source}: not a folder")
    zanpictors._box(size)  # a bad size fails here, not in every task
    zanpictors._settings(settings)
    os.makedirs(target, exist_ok=True)

    own_cluster = None
    if client is None:
        own_cluster = LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1, processes=True,
                                   dashboard_address=":0")
        client = Client(own_cluster)
    report = Report()
    try:
        rels = _walk(source)
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        if files_per_task is None:
            files_per_task = min(64, max(1, math.ceil(len(rels) / (workers * 8))))
        batches = _partition(rels, math.ceil(len(rels) / files_per_task)) if rels else []
        report.tasks = len(batches)
        futures = client.map(thumbnail_files, [source] * len(batches), [target] * len(batches), batches,
                             [size] * len(batches), [freedesktop_names] * len(batches),
                             [settings] * len(batches), retries=retries,
                             # Each run's tasks are new (a second run must look at the files
                             # again, not get the first run's answers); each task is still
                             # safe to run twice.
                             pure=False)
        batch_of = {future.key: batch for future, batch in zip(futures, batches)}
        for future in as_completed(futures):
            try:
                results = future.result()
            except Exception as e:  # the task failed even after its retries
                reason = f"task failed: {type(e).__name__}: {e}"
                results = [(rel, "failed", reason) for rel in batch_of[future.key]]
            for rel, outcome, reason in results:
                if outcome == "done":
                    report.done += 1
                elif outcome == "skipped":
                    report.skipped += 1
                else:
                    report.failed += 1
                    report.failures.append((os.path.join(source, rel), reason))
            future.release()
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()
    report.failures.sort()
    report.elapsed = time.monotonic() - started
    return report
