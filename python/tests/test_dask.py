"""tandor.dask.cut_many on a real scheduler and two worker processes, one of
them killed in the middle: every result present and equal to tandor-cut's."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import TANDOR_CUT, convert

distributed = pytest.importorskip("distributed")
from tandor.dask import cut_many  # noqa: E402

CASES = 50


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """50 cases over five photographs without companions (regions made by SLIC in memory)."""
    d = tmp_path_factory.mktemp("dask")
    for k, source in enumerate(["rose:", "logo:", "wizard:", "granite:", "rose:"]):
        convert(source, "-resize", "180x140!", "-depth", "8", "-type", "TrueColor", f"PPM:{d / f'p{k}.ppm'}")
    listed = []
    for i in range(CASES):
        seeds = d / f"s{i}.txt"
        seeds.write_text(f"{80 + i % 20} {60 + i % 15} 1\n{90 - i % 9} 70 1\n2 {2 + i % 30} 2\n170 {130 - i % 40} 2\n")
        listed.append((str(d / f"p{i % 5}.ppm"), str(seeds), str(d / f"dask{i}.bmp"), None))
    listed[7] = (str(d / "missing.ppm"), listed[7][1], str(d / "dask7.bmp"), None)
    lines = "".join(f"{image}\t{seeds}\t{d / f'tool{i}.bmp'}\n" for i, (image, seeds, _, _) in enumerate(listed))
    (d / "list.tsv").write_text(lines)
    batch = subprocess.run([str(TANDOR_CUT), "--batch", "list.tsv", "--jobs", "2"], cwd=d, capture_output=True,
                           text=True)
    assert batch.returncode == 1 and "1 of 50 cases failed: line 8" in batch.stderr, batch.stderr
    return d, listed


def start(args, log):
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    return subprocess.Popen([sys.executable, "-m", *args], stdout=log, stderr=subprocess.STDOUT, env=env,
                            start_new_session=True)


def wait_for_file(path, process, seconds=60):
    deadline = time.monotonic() + seconds
    while not (path.exists() and path.stat().st_size > 0):
        assert process.poll() is None, "the scheduler stopped"
        assert time.monotonic() < deadline, "the scheduler did not start"
        time.sleep(0.05)


@pytest.fixture
def cluster(tmp_path):
    """dask-scheduler and two single-threaded dask-workers on 127.0.0.1, on ports of their own."""
    log = open(tmp_path / "cluster.log", "w")
    scheduler_file = tmp_path / "scheduler.json"
    processes = [start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                        "--scheduler-file", str(scheduler_file)], log)]
    try:
        wait_for_file(scheduler_file, processes[0])
        for name in ("first", "second"):
            processes.append(start(["distributed.cli.dask_worker", "--scheduler-file", str(scheduler_file),
                                    "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1",
                                    "--name", name, "--local-directory", str(tmp_path / name)], log))
        client = distributed.Client(json.loads(scheduler_file.read_text())["address"], timeout=60)
        client.wait_for_workers(2, timeout=60)
        yield client, processes
        client.close()
    finally:
        for process in processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        log.close()


def test_a_killed_worker_loses_no_case(cases, cluster):
    folder, listed = cases
    client, processes = cluster
    workers = client.scheduler_info()["workers"]
    victim = processes[2]  # the second worker
    victim_address = next(a for a, w in workers.items() if w["name"] == "second")
    killed_at = []

    def progress(done, total):
        if done == 10 and not killed_at:
            os.kill(victim.pid, signal.SIGKILL)
            victim.wait()
            killed_at.append(done)

    results = cut_many(listed, client=client, progress=progress)
    assert killed_at == [10]
    assert [r.index for r in results] == list(range(CASES))
    assert victim_address not in client.scheduler_info()["workers"]
    for r in results:
        if r.index == 7:
            assert not r.ok and "missing.ppm" in r.error
            continue
        assert r.ok, r.error
        assert r.regions > 1
        produced = open(r.output, "rb").read()
        assert produced == (folder / f"tool{r.index}.bmp").read_bytes(), r.output
    after = [r for r in results if r.worker is not None and r.worker != victim_address]
    assert len(after) >= CASES - 10  # the survivor took over the rest


def test_a_local_cluster_by_default(cases, tmp_path):
    folder, listed = cases
    few = [(image, seeds, str(tmp_path / f"local{i}.bmp"), None) for i, (image, seeds, _, _) in enumerate(listed[:3])]
    results = cut_many(few, n_workers=2)
    assert all(r.ok for r in results)
    for i, r in enumerate(results):
        assert open(r.output, "rb").read() == (folder / f"tool{i}.bmp").read_bytes()
    with pytest.raises(ValueError):
        cut_many([("only", "two")])
