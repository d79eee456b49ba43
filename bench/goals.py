#!/usr/bin/env python3
"""Runs every benchmark program of a build (each on the shared harness: rounds of
interleaved runs, quiet and under its own background load), prints what each
printed, then one table of the project's speed goals: per figure and load the
runs, min, median and max next to the aim, a goal being met when every one of its
figures meets its aim by the median under both loads. Writes everything to
<build>/bench.json (with the commit), so two commits can be compared.

usage: goals.py BUILD_DIR [harness options, passed to every program: --runs N --load N]
"""
import glob
import json
import os
import subprocess
import sys

# Every goal, so the table shows the ones no program measures yet. The aims live
# with the figures in the programs; P3's flash on a running board (bench_upload) is
# judged against half a second: with --speed max the board jumps over the
# upload's simulated half minute, leaving its CPU work (tens of ms) and the tool's
# page writes and status reads, so half a second still fails any wait on the
# host's clock (a poll time-out per step, a fraction of a millisecond per block).
GOALS = {
    "P1": "a simulated day in wall time",
    "P2": "the mount at the do-nothing FUSE floor",
    "P3": "a 256 KiB firmware upload, and vumofwimg flash of it on a running board",
    "P4": "one steady poll cycle",
    "P5": "vumospistub against cat",
    "P6": "RSS of a board under 128 readers",
    "P7": "idle CPU of boards",
    "P8": "100 boards started, ready and stopped",
    "L1": "a value read behind memory readers of a silent controller",
}


def run(build, name, extra):
    """A program's figures (its JSON), or None when it wrote none."""
    exe = os.path.join(build, "bin", name)
    out_json = os.path.join(build, "bench", name + ".json")
    if os.path.exists(out_json):
        os.remove(out_json)
    print("== " + exe, flush=True)
    p = subprocess.run([exe, "--json", out_json] + extra, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    sys.stdout.write(p.stdout)
    if p.returncode != 0:
        print(f"goals: {name} exited with {p.returncode}", flush=True)
    if not os.path.exists(out_json):
        return None
    with open(out_json) as f:
        data = json.load(f)
    data["exit_status"] = p.returncode
    return data


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    extra = sys.argv[2:]
    os.makedirs(os.path.join(build, "bench"), exist_ok=True)
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(build, "bin", "bench_*")))
    programs = {n: run(build, n, extra) for n in names}

    rows = []  # (goal, program, figure, load name, load stats)
    for name, data in programs.items():
        for fig in (data or {}).get("figures", []):
            for load, st in fig["loads"].items():
                rows.append((fig["goal"], name, fig, load, st, data.get("load_processes")))

    goals = {}
    for gid, what in GOALS.items():
        mine = [r for r in rows if r[0] == gid]
        judged = [r for r in mine if r[2]["aim"]]
        met = None
        if judged:
            met = all(r[4]["met"] is True for r in judged)
        goals[gid] = {"what": what, "met": met, "measured": bool(mine)}
    for r in rows:
        if r[0] and r[0] not in goals:
            goals[r[0]] = {"what": "", "met": None, "measured": True}

    print()
    head = f"{'goal':<5} {'figure':<60} {'load':<10} {'runs':>4} {'min':>9} {'median':>9} {'max':>9} " \
           f"{'unit':<9} {'aim':<9} met"
    print(head)
    print("-" * len(head))

    def fmt(v):
        if v is None:
            return "-"
        return f"{v:.0f}" if abs(v) >= 100 or v == int(v) else f"{v:.1f}" if abs(v) >= 10 else f"{v:.2f}"

    def show(r):
        gid, _, fig, load, st, procs = r
        mark = "" if not fig["aim"] else "-" if st["met"] is None else "yes" if st["met"] else "NO"
        load_text = "quiet" if load == "quiet" else f"{procs} busy"
        print(f"{gid:<5} {fig['what'][:60]:<60} {load_text:<10} {st['runs']:>4} {fmt(st['min']):>9} "
              f"{fmt(st['median']):>9} {fmt(st['max']):>9} {fig['unit']:<9} {fig['aim']:<9} {mark}")

    for gid in goals:
        mine = [r for r in rows if r[0] == gid]
        if not mine:
            print(f"{gid:<5} {goals[gid]['what'] + ': not measured':<60}")
        for r in mine:
            show(r)
    for name in programs:
        others = [r for r in rows if not r[0] and r[1] == name]
        if others:
            print(f"\nother figures of {name}")
            for r in others:
                show(r)
    print()
    for gid, g in goals.items():
        state = "not measured" if not g["measured"] else "no aim" if g["met"] is None else \
            "met" if g["met"] else "NOT met"
        print(f"{gid}: {state} ({g['what']})")
    failed = [n for n, d in programs.items() if d is None or d.get("exit_status")]
    if failed:
        print("programs that failed: " + ", ".join(failed))

    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip()
    out = {"commit": commit, "goals": goals, "programs": programs}
    path = os.path.join(build, "bench.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=2)
    print(f"\nfigures written to {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
