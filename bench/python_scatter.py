"""qel_scatter.scatter's time per ray against the library's call alone.

    python3 bench/python_scatter.py LIBRARY [RAYS]     (make bench-python)

The same host-like records (directions over the hemisphere at a normal of
+z, from index 1.0 into 1.5, 90 % refracting, a seed per ray, orientation 30
degrees) are scattered by qel_scatter.Library(LIBRARY).scatter on numpy
arrays, and by bench/record_loop.cpp (qel_record_loop, beside this build's
library in bench/), which copies each record and calls the library: what a
host does at the least.  Both on 1 and 8 threads, best of 5 runs each;
prints ns per ray, the ratio and the speed-up over one thread.  Run it on an
idle machine: the figures are wall times.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import qel_scatter

RUNS = 5


def host_like(rays):
    rng = np.random.default_rng(1)
    z = rng.random(rays)
    phi = 2.0 * np.pi * rng.random(rays)
    s = np.sqrt(1.0 - z * z)
    directions = np.stack([s * np.cos(phi), s * np.sin(phi), -z], axis=-1)
    refract = rng.random(rays) < 0.9
    seeds = np.arange(1000.0, 1000.0 + rays)
    return directions, refract, seeds


def records_of(directions, refract, seeds):
    r = np.zeros((len(seeds), 52))
    r[:, 4:7] = directions
    r[:, 9] = 1.0
    r[:, 13], r[:, 14] = 1.5, 1.0
    r[:, 15] = np.where(refract, 1.0, 0.0)
    r[:, 16] = seeds
    r[:, 51] = 30.0
    return r


def best_python(library, inputs, threads):
    directions, refract, seeds = inputs
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        library.scatter(
            directions,
            index_entered=1.5,
            index_arrived=1.0,
            refract=refract,
            seeds=seeds,
            orientation=30.0,
            threads=threads,
        )
        best = min(best, time.perf_counter() - start)
    return best / len(seeds) * 1e9


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    path = os.path.abspath(sys.argv[1])
    rays = int(float(sys.argv[2])) if len(sys.argv) == 3 else 1_000_000
    loop = os.path.join(os.path.dirname(path), "bench", "qel_record_loop")
    library = qel_scatter.Library(path)
    inputs = host_like(rays)
    with tempfile.NamedTemporaryFile(suffix=".f64") as f:
        records_of(*inputs).tofile(f.name)
        print(f"{rays} host-like rays, {path}")
        print(
            f"{'threads':>7}  {'C call ns/ray':>13}  {'scatter ns/ray':>14}  {'ratio':>5}  {'speed-up (C, scatter)':>21}"
        )
        first = None
        for threads in (1, 8):
            c = float(
                subprocess.run(
                    [loop, path, f.name, str(threads), str(RUNS)], check=True, capture_output=True, text=True
                ).stdout
            )
            p = best_python(library, inputs, threads)
            first = first or (c, p)
            print(f"{threads:>7}  {c:>13.1f}  {p:>14.1f}  {p / c:>5.2f}  {first[0] / c:>10.2f} {first[1] / p:>10.2f}")


if __name__ == "__main__":
    main()
