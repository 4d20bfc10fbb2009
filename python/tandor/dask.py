"""Many cuts over a Dask cluster.

    from tandor.dask import cut_many
    results = cut_many([("a.ppm", "a_seeds.bmp", "a_cut.bmp", None),
                        ("b.ppm", "b.txt", "b_cut.bmp", "b_regions.bmp")])
    failed = [r for r in results if not r.ok]

Each case is ``(image, seeds, output, companion-or-None)``, cut as
``tandor-cut IMAGE SEEDS -o OUTPUT [--presegmented COMPANION]`` cuts it (a
missing companion: SLIC regions made in memory) and written by the worker that
runs it, so every path must be reachable from the workers under the same name
(a shared file system); relative paths are made absolute here first.

``client=None`` starts a LocalCluster of worker processes for the call and
stops it afterwards; pass a ``distributed.Client`` to use an existing cluster,
``cut_many(cases, client=Client("tcp://scheduler:8786"))``. Workers need the
tandor and pixmill modules importable (the python3-tandor package, or the
PYTHONPATH of an installed prefix), NumPy and python3-distributed.

A case whose worker dies is run again on another worker (the scheduler allows
``allowed_failures`` deaths per case, 3 by default); a result file is written
atomically, so a dead worker never leaves half of one.
"""

import collections
import os
import uuid

__all__ = ["cut_many", "CaseResult"]

#: The outcome of one case: ``ok`` with the counts and the seconds of the cut,
#: or ``error`` with the engine's message; ``worker`` is the address that ran it.
CaseResult = collections.namedtuple(
    "CaseResult", "index image seeds output ok regions object_regions seconds error worker")


def _absolute(path):
    return None if path is None else os.path.abspath(os.fsdecode(path))


def _normalise(case, index):
    try:
        image, seeds, output, *rest = case
    except (TypeError, ValueError):
        raise ValueError(f"case {index}: expected (image, seeds, output, companion-or-None), not {case!r}") from None
    if len(rest) > 1:
        raise ValueError(f"case {index}: expected at most four fields, not {len(case)}")
    companion = rest[0] if rest else None
    return _absolute(image), _absolute(seeds), _absolute(output), _absolute(companion)


def _run_case(index, image, seeds, output, companion, refine):
    """Runs on a worker: one cut, its status instead of an exception."""
    import tandor
    from distributed import get_worker

    try:
        worker = get_worker().address
    except ValueError:
        worker = None
    try:
        summary = tandor.cut_file(image, seeds, output, regions=companion, refine=refine)
    except Exception as error:  # the case failed, the batch goes on
        return CaseResult(index, image, seeds, output, False, 0, 0, 0.0, f"{type(error).__name__}: {error}", worker)
    return CaseResult(index, image, seeds, output, True, summary.regions, summary.object_regions, summary.seconds,
                      None, worker)


def cut_many(cases, client=None, progress=None, refine=False, **cluster_options):
    """Cuts every case on the cluster; returns one CaseResult per case, in
    the order of ``cases``.

    ``refine=True`` refines every cut to the pixel (tandor-cut --refine).
    ``progress(done, total)`` is called on this side as cases finish. With
    ``client=None`` the keyword arguments go to ``distributed.LocalCluster``
    (default: one single-threaded worker process per core, at most one per
    case). A case that cannot be run at all (its workers kept dying) comes back
    with ``ok=False`` and the scheduler's reason."""
    from distributed import Client, LocalCluster, as_completed

    normalised = [_normalise(case, i) for i, case in enumerate(cases)]
    if not normalised:
        return []
    own_cluster = None
    if client is None:
        options = {"n_workers": min(os.cpu_count() or 1, len(normalised)), "threads_per_worker": 1,
                   "processes": True, "dashboard_address": None}
        options.update(cluster_options)
        own_cluster = LocalCluster(**options)
        client = Client(own_cluster)
    try:
        batch = uuid.uuid4().hex
        futures = {}
        for i, (image, seeds, output, companion) in enumerate(normalised):
            future = client.submit(_run_case, i, image, seeds, output, companion, bool(refine),
                                   key=f"tandor-cut-{batch}-{i}", pure=False)
            futures[future.key] = (i, future)
        results = [None] * len(normalised)
        done = 0
        for future in as_completed([f for _, f in futures.values()]):
            i = futures[future.key][0]
            try:
                results[i] = future.result()
            except Exception as error:  # e.g. KilledWorker: the case could not be run
                image, seeds, output, _ = normalised[i]
                results[i] = CaseResult(i, image, seeds, output, False, 0, 0, 0.0,
                                        f"{type(error).__name__}: {error}", None)
            done += 1
            if progress is not None:
                progress(done, len(normalised))
        return results
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()
