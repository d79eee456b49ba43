#!/usr/bin/env python3
"""Runs every benchmark program of a build once, prints what each printed, then
one table of the project's speed goals (aim and measured figure, side by side
from this run) and writes the figures to <build>/bench.json, so two commits can
be compared.

usage: goals.py BUILD_DIR
"""
import glob
import json
import os
import re
import subprocess
import sys


def run(build, name):
    """Output and Google Benchmark JSON (None for plain programs) of one program."""
    exe = os.path.join(build, "bin", name)
    out_json = os.path.join(build, "bench", name + ".json")
    argv = [exe]
    plain = name in ("bench_mount", "bench_tool", "bench_load")
    if not plain:
        argv += ["--benchmark_out=" + out_json, "--benchmark_out_format=json"]
    print("== " + exe, flush=True)
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(p.stdout)
    if p.returncode != 0:
        print(f"goals: {name} exited with {p.returncode}", flush=True)
    data = None
    if not plain and os.path.exists(out_json):
        with open(out_json) as f:
            data = json.load(f)
    return p.stdout, data


def benchmark(data, prefix):
    for b in (data or {}).get("benchmarks", []):
        if b["name"].startswith(prefix) and not b.get("error_occurred"):
            return b
    return None


def ratio(text, label):
    m = re.search(re.escape(label) + r":\s*([0-9.]+)", text or "")
    return float(m.group(1)) if m else None


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    os.makedirs(os.path.join(build, "bench"), exist_ok=True)
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(build, "bin", "bench_*")))
    results = {n: run(build, n) for n in names}

    def text(n):
        return results.get(n, (None, None))[0]

    def data(n):
        return results.get(n, (None, None))[1]

    goals = []  # (id, what, aim text, figure text, met or None, figures for json)

    day = benchmark(data("bench_day"), "BM_SimulatedDay/1")
    free = benchmark(data("bench_day"), "BM_SimulatedDay/0")
    if day:
        ms = day["real_time"]
        extra = f", {free['real_time']:.0f} ms on any CPU" if free else ""
        goals.append(("P1", "a simulated day (28,800 polls, backlight and RTC every minute), wall time",
                      "< 1000 ms", f"{ms:.0f} ms on one CPU{extra}", ms < 1000,
                      {"wall_ms": ms, "wall_ms_any_cpu": free["real_time"] if free else None,
                       "poll_cycles": day.get("poll_cycles")}))
    else:
        goals.append(("P1", "a simulated day, wall time", "< 1000 ms", "not measured", None, {}))

    floor = ratio(text("bench_mount"), "ratio mount / null FUSE")
    sysfs = ratio(text("bench_mount"), "ratio mount / sysfs")
    goals.append(("P2", "open+read+close of adc/UVers through the mount, against a do-nothing FUSE fs "
                  "(and a real sysfs file)", "<= 1.2 x FUSE",
                  f"{floor:.2f} x FUSE, {sysfs:.2f} x sysfs" if floor and sysfs else "not measured",
                  floor <= 1.2 if floor else None, {"ratio_null_fuse": floor, "ratio_sysfs": sysfs}))

    up = benchmark(data("bench_upload"), "BM_Upload256KiB")
    if up:
        over, wall = up.get("over_least_pct"), up.get("wall_ms")
        goals.append(("P3", "a 256 KiB upload: simulated ticks over the least, and wall time",
                      "<= 2 %, < 3000 ms", f"{over:.2f} %, {wall:.0f} ms", over <= 2 and wall < 3000,
                      {"over_least_pct": over, "wall_ms": wall, "sim_ticks": up.get("sim_ticks"),
                       "least_ticks": up.get("least_ticks")}))
    else:
        goals.append(("P3", "a 256 KiB upload", "<= 2 %, < 3000 ms", "not measured", None, {}))

    poll = benchmark(data("bench_poll"), "BM_SteadyStatePoll")
    if poll:
        t, mt = poll["spi_transfers"], poll["min_transfers"]
        k, mk = poll["sim_ticks"], poll["min_ticks"]
        goals.append(("P4", "one steady poll cycle: SPI transfers and ticks against the minimum",
                      f"{mt:.0f} transfers, {mk:.0f} ticks", f"{t:.0f} transfers, {k:.0f} ticks", None,
                      {"spi_transfers": t, "min_transfers": mt, "sim_ticks": k, "min_ticks": mk}))
    else:
        goals.append(("P4", "one steady poll cycle", "the minimum", "not measured", None, {}))

    tool = ratio(text("bench_tool"), "ratio vumospistub / cat")
    goals.append(("P5", "vumospistub -a against cat adc/AdcBin on the mount", "<= 1.5",
                  f"{tool:.2f}" if tool else "not measured", tool <= 1.5 if tool else None,
                  {"ratio_cat": tool}))

    print()
    print(f"{'goal':<5} {'aim':<28} {'figure':<42} {'met':<4} what")
    for gid, what, aim, fig, met, _ in goals:
        mark = "-" if met is None else ("yes" if met else "NO")
        print(f"{gid:<5} {aim:<28} {fig:<42} {mark:<4} {what}")
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip()
    out = {"commit": commit,
           "goals": {gid: {"what": what, "aim": aim, "figure": fig, "met": met, "figures": figs}
                     for gid, what, aim, fig, met, figs in goals}}
    path = os.path.join(build, "bench.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=2)
    print(f"\nfigures written to {path}")


if __name__ == "__main__":
    main()
