import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ZAN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLES = SOURCE_DIR / "samples"
CORPUS = pathlib.Path(os.environ.get("ZAN_CORPUS_DIR", SOURCE_DIR.parent / "shared" / "corpus"))
CLI = os.environ.get("ZAN_CLI_PATH", str(SOURCE_DIR / "build" / "linux" / "zanpictors"))


def sample_files():
    return sorted(p for p in SAMPLES.iterdir() if p.is_file() and p.suffix not in (".cpp", ".md"))


def corpus_sample(every=4):
    """Every `every`-th file of the corpus (sorted), or none when it is absent."""
    if not CORPUS.is_dir():
        return []
    files = sorted(p for p in CORPUS.rglob("*") if p.is_file() and p.name != "manifest.tsv")
    return files[::every]


@pytest.fixture
def cli():
    if not os.access(CLI, os.X_OK):
        pytest.skip("the command-line tool is not built")
    return CLI
