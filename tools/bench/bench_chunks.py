#!/usr/bin/env python3
"""bench_chunks.py: what rendering the show in chunks costs and gains on this machine.

  1. Throughput: one span of the show rendered to an MP4 through tools/farm/render.sh
     --local N, N = 1, 2 and 4 chunks at a time, at 640x360 and 1280x720: frames per
     second from the plan to the joined video, and the speed-up over N = 1.
  2. A chunk's start, for chunks of 150, 300 and 900 frames at 640x360 (30 fps): the
     show stepped without drawing (the plan's and the chunk's own) and the warm-up
     frames, as a share of the chunk's time, measured on chunks of the cop and the eye
     scene; then for every chunk of the show from the plan's warm-up frames and the
     per-frame costs measured here. The start-up of a chunk's process (X server,
     programs, images) is given apart.
  3. For the README's estimate, at 1920x1080 and 60 fps: per-frame costs of each scene
     (MP4), of the state pass (the lead mask's feedback passes alone) and a chunk's
     start-up, and what the 5-minute show then takes on 1, 8, 32 and 128 nodes.

Every figure comes with the load average (1, 5, 15 minutes) read when it was taken.
Run it from the repository's root after building (build/tools/nimbora-capture):

    python3 tools/bench/bench_chunks.py            # all three, about 25 minutes
    python3 tools/bench/bench_chunks.py --part 2   # one of them
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

CAPTURE = os.path.abspath("build/tools/nimbora-capture")
RENDER = os.path.abspath("tools/farm/render.sh")
COP_START, EYE_START, SHOW_END = 111844.0, 188737.0, 300000.0   # the playlist, ms

CHUNK_LINE = re.compile(r"chunk (\d+):(\d+) of \d+: plan ([\d.]+) s; stepped (\d+) frames in "
                        r"([\d.]+) s; drew (\d+) frames before it in ([\d.]+) s; its own (\d+) "
                        r"frames in ([\d.]+) s")
STATE_LINE = re.compile(r"stored the state .*: (\d+) frames in ([\d.]+) s")
WROTE_LINE = re.compile(r"wrote .*: (\d+) frames .* in ([\d.]+) s,")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(args, **kw):
    began = time.monotonic()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    took = time.monotonic() - began
    if done.returncode != 0:
        sys.exit("bench_chunks.py: %s failed (status %d):\n%s" %
                 (" ".join(args), done.returncode, done.stderr[-2000:]))
    return done, took


def scene_at(ms):
    return "lead" if ms < COP_START else "cop" if ms < EYE_START else "eye"


def plan(options, chunk):
    done, _ = run([CAPTURE] + options + ["--chunk-frames", str(chunk), "--plan"])
    chunks = []
    for line in done.stdout.splitlines():
        w = line.split()
        if w[0] == "chunk":
            chunks.append({"first": int(w[1]), "end": int(w[2]), "from": int(w[4]), "load": w[6]})
    return chunks


def chunk_run(options, first, end, folder):
    """Runs one MP4 chunk; its summary figures and its wall time."""
    out = os.path.join(folder, "chunk_%d_%d.mp4" % (first, end))
    done, took = run([CAPTURE] + options + ["--frames", "%d:%d" % (first, end), "-o", out])
    m = CHUNK_LINE.search(done.stderr)
    if not m:
        sys.exit("bench_chunks.py: no chunk line in:\n" + done.stderr)
    keys = ["first", "end", "plan", "stepped", "step_s", "before", "before_s", "own", "own_s"]
    figures = dict(zip(keys, [float(x) for x in m.groups()]))
    figures["wall"] = took
    return figures


# ---------------------------------------------------------------- 1. throughput
def throughput(span, sizes, chunk):
    start, end = span
    print("1. Throughput: %g..%g ms of the show (%s), MP4, chunks of %d frames, "
          "render.sh --local N" % (start, end, scene_at(start), chunk))
    print("   size        N   frames   wall s    fps  speed-up   load (1 5 15 min)")
    for size in sizes:
        base = None
        for n in (1, 2, 4):
            folder = tempfile.mkdtemp(prefix="bench_chunks.")
            before = load()
            done, took = run(["bash", RENDER, "--chunk", str(chunk), "--dir", folder, "--local",
                              str(n), "--", "-s", size, "--start", str(start), "--end", str(end),
                              "--xvfb"])
            frames = int(re.search(r"render.sh: (\d+) frames in", done.stdout).group(1))
            shutil.rmtree(folder)
            fps = frames / took
            base = base or fps
            print("   %-10s %2d %8d %8.1f %6.1f %8.2fx   %s -> %s" %
                  (size, n, frames, took, fps, fps / base, before, load()))


# ---------------------------------------------------------------- 2. a chunk's start
def chunk_start(sizes_of_chunks):
    size = "640x360"
    options = ["-s", size, "--xvfb"]
    print("2. A chunk's start at %s, 30 fps, MP4 chunks: stepping (plan and chunk) and warm-up" % size)
    costs = {}   # per scene: [written ms/frame], [warm-up ms/frame]
    startup = []
    for chunk in sizes_of_chunks:
        chunks = plan(options, chunk)
        # Samples that need no state pass: the cop and the eye, spread over each.
        samples = []
        for scene in ("cop", "eye"):
            own = [c for c in chunks if scene_at(c["first"] * 1000.0 / 30) == scene and c["load"] == "-"]
            if own:
                picks = sorted({own[0]["first"], own[len(own) // 2]["first"], own[-1]["first"]})
                samples += [c for c in own if c["first"] in picks]
        folder = tempfile.mkdtemp(prefix="bench_chunks.")
        print("   chunks of %d frames:" % chunk)
        print("     frames       scene  stepped  warm-up  own   step s  warm s   own s  wall s  "
              "step+warm  start-up   load")
        for c in samples:
            f = chunk_run(options, c["first"], c["end"], folder)
            scene = scene_at(c["first"] * 1000.0 / 30)
            rest = f["wall"] - f["plan"] - f["step_s"] - f["before_s"] - f["own_s"]
            startup.append(rest)
            costs.setdefault(scene, [[], []])
            costs[scene][0].append(1000.0 * f["own_s"] / f["own"])
            if f["before"] > 0:
                costs[scene][1].append(1000.0 * f["before_s"] / f["before"])
            print("     %5d:%-5d %-6s %7d %8d %5d %7.3f %7.2f %7.2f %7.2f %8.1f%% %8.1f%%   %s" %
                  (c["first"], c["end"], scene, f["stepped"], f["before"], f["own"],
                   f["plan"] + f["step_s"], f["before_s"], f["own_s"], f["wall"],
                   100.0 * (f["plan"] + f["step_s"] + f["before_s"]) / f["wall"],
                   100.0 * rest / f["wall"], load()))
        shutil.rmtree(folder)
    # The whole show from the plan: every chunk's warm-up frames at the per-frame costs.
    mean = lambda xs: sum(xs) / len(xs)
    written = {s: mean(v[0]) for s, v in costs.items()}
    warm = {s: mean(v[1]) if v[1] else written[s] for s, v in costs.items()}
    written.setdefault("lead", written.get("cop", 0.0))
    warm.setdefault("lead", warm.get("cop", 0.0))
    print("   per-frame ms measured: written %s; warm-up %s; start-up of a chunk %.2f s" %
          (", ".join("%s %.1f" % kv for kv in sorted(written.items())),
           ", ".join("%s %.1f" % kv for kv in sorted(warm.items())), mean(startup)))
    print("   the whole show (lead-mask frames counted at the cop's cost; the state pass apart):")
    for chunk in sizes_of_chunks:
        chunks = plan(options, chunk)
        own = sum(written[scene_at(i * 1000.0 / 30)] for c in chunks for i in range(c["first"], c["end"]))
        warmup = sum(warm[scene_at(i * 1000.0 / 30)] for c in chunks for i in range(c["from"], c["first"]))
        frames = sum(c["first"] - c["from"] for c in chunks)
        worst = max(c["first"] - c["from"] for c in chunks)
        print("     chunks of %3d: %2d chunks, %5d warm-up frames (at most %3d in one): warm-up "
              "%.1f%% of the drawing; with each chunk's start-up, %.1f%%" %
              (chunk, len(chunks), frames, worst, 100.0 * warmup / (own + warmup),
               100.0 * (warmup + 1000.0 * mean(startup) * len(chunks)) /
               (own + warmup + 1000.0 * mean(startup) * len(chunks))))
    return mean(startup)


# ---------------------------------------------------------------- 3. the README's estimate
def estimate():
    size, fps = "1920x1080", 60
    print("3. Per-frame costs at %s (MP4), for the 5-minute show at %d fps" % (size, fps))
    folder = tempfile.mkdtemp(prefix="bench_chunks.")
    per_frame = {}
    startups = []
    for scene, at in (("lead", 60000), ("cop", 150000), ("eye", 230000)):
        options = ["-s", size, "-r", str(fps), "--start", str(at), "--end", str(at + 1000), "--xvfb"]
        out = os.path.join(folder, scene + ".mp4")
        done, took = run([CAPTURE] + options + ["-o", out])
        frames, seconds = WROTE_LINE.search(done.stderr).groups()
        per_frame[scene] = float(seconds) / float(frames)
        startups.append(took - float(seconds))
        print("   %-4s %5.1f ms/frame (%s frames in %s s)   load %s" %
              (scene, 1000.0 * per_frame[scene], frames, seconds, load()))
    options = ["-s", size, "-r", str(fps), "--start", "60000", "--end", "64000", "--xvfb"]
    done, _ = run([CAPTURE] + options + ["--state-pass", os.path.join(folder, "state"),
                                          "--chunk-frames", "120"])
    frames, seconds = STATE_LINE.search(done.stderr).groups()
    state = float(seconds) / float(frames)
    print("   state pass %5.1f ms/frame (%s frames in %s s), %.0f%% of a whole lead-mask frame   load %s"
          % (1000.0 * state, frames, seconds, 100.0 * state / per_frame["lead"], load()))
    startup = sum(startups) / len(startups)
    print("   start-up of a process (X server, programs, images, model, score): %.1f s" % startup)
    shutil.rmtree(folder)

    frames = {"lead": round(COP_START * fps / 1000), "cop": round((EYE_START - COP_START) * fps / 1000),
              "eye": round((SHOW_END - EYE_START) * fps / 1000)}
    one = sum(frames[s] * per_frame[s] for s in frames)
    print("   the show: %s frames; on one machine %.0f s (%.1f min)" %
          (", ".join("%s %d" % kv for kv in frames.items()), one, one / 60))
    serial = frames["lead"] * state   # the state pass, before any chunk
    print("   nodes  chunk  chunks  warm-up  state pass  chunks' part  total min  speed-up  serial share")
    print("   %5d  %5s  %6s  %7s  %8s    %10.0f s  %9.1f  %7.1fx  %11s" %
          (1, "-", "-", "-", "-", one, one / 60, 1.0, "-"))
    for nodes in (8, 32, 128):
        best = None
        for chunk in (60, 90, 120, 150, 300, 600, 900, 1800):
            chunks = plan(["-s", size, "-r", str(fps)], chunk)
            work = []
            for c in chunks:
                t = startup
                t += sum(per_frame[scene_at(i * 1000.0 / fps)] for i in range(c["from"], c["end"]))
                work.append(t)
            # Chunks go to the nodes as they come free, longest first.
            free = [0.0] * nodes
            for t in sorted(work, reverse=True):
                free[free.index(min(free))] += t
            st = serial if any(c["load"] != "-" for c in chunks) else 0.0
            row = (st + max(free), chunk, len(chunks), sum(c["first"] - c["from"] for c in chunks),
                   st, max(free))
            if best is None or row[0] < best[0]:
                best = row
        total, chunk, count, warm, st, part = best
        print("   %5d  %5d  %6d  %7d  %8.0f s  %10.0f s  %9.1f  %7.1fx  %10.1f%%" %
              (nodes, chunk, count, warm, st, part, total / 60, one / total, 100.0 * st / total))
    print("   (the join, a stream copy and the sound, is left out: seconds)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--part", type=int, choices=(1, 2, 3), help="run only this part")
    ap.add_argument("--span", default="200000:220000", help="part 1's span, ms (default: the eye)")
    args = ap.parse_args()
    if not os.access(CAPTURE, os.X_OK):
        sys.exit("bench_chunks.py: no %s: build first, and run from the repository's root" % CAPTURE)
    print("bench_chunks.py on %d CPUs, load %s" % (os.cpu_count(), load()))
    if args.part in (None, 1):
        a, b = (float(x) for x in args.span.split(":"))
        throughput((a, b), ("640x360", "1280x720"), 150)
    if args.part in (None, 2):
        chunk_start((150, 300, 900))
    if args.part in (None, 3):
        estimate()
    print("load at the end %s" % load())


if __name__ == "__main__":
    main()
