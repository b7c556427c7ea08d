#!/usr/bin/env python3
"""Throughput of the Python package: thumbnails per second from 1 and 2
threads (the interpreter lock is released while the library works), and of
zanpictors.dask.thumbnail_tree on local clusters of 1 and 2 worker
processes against `zanpictors thumb -j 2`, over a tree of N camera JPEGs
(copies of the corpus's camera JPEGs).

    PYTHONPATH=build/linux/python /usr/bin/python3 bench/python_throughput.py \\
        [--files 1000] [--size 256] [--cli build/linux/zanpictors] [--corpus ../shared/corpus]
"""
import argparse
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import zanpictors


def make_tree(corpus, count, folder):
    sources = sorted((corpus / "jpeg_makernote").glob("*.jpg")) + sorted((corpus / "jpeg_mpf").glob("*.jpg"))
    sources = [p for p in sources if p.stat().st_size > 100_000]
    if not sources:
        raise SystemExit(f"no camera JPEGs under {corpus}")
    files = []
    for i in range(count):
        target = folder / f"d{i % 10}" / f"{i:05d}_{sources[i % len(sources)].name}"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(sources[i % len(sources)], target)
        files.append(target)
    return files


def threads_rate(files, size, threads):
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for _ in pool.map(lambda p: zanpictors.thumbnail(p, size, format="png"), files):
            pass
    return len(files) / (time.monotonic() - started)


def dask_rate(tree, target, size, workers):
    from dask.distributed import Client, LocalCluster
    from zanpictors.dask import thumbnail_tree
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("zanpictors"))  # workers import the package before the clock starts
        report = thumbnail_tree(tree, target, size, client=client)
    assert report.failed == 0, report
    return report.done / report.elapsed


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--cli", default=str(here / "build/linux/zanpictors"))
    parser.add_argument("--corpus", default=str(here.parent / "shared/corpus"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        files = make_tree(pathlib.Path(args.corpus), args.files, tmp / "tree")
        threads_rate(files[:20], args.size, 1)  # warm the page cache and the library
        for n in (1, 2):
            print(f"threads={n}: {threads_rate(files, args.size, n):.1f} files/s")
        for n in (1, 2):
            print(f"thumbnail_tree workers={n}: {dask_rate(tmp / 'tree', tmp / f'dask{n}', args.size, n):.1f} files/s")
        started = time.monotonic()
        subprocess.run([args.cli, "thumb", *map(str, files), "-s", str(args.size), "-d", str(tmp / "cli"), "-j", "2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"zanpictors thumb -j 2: {len(files) / (time.monotonic() - started):.1f} files/s")


if __name__ == "__main__":
    main()
