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
RENDER_LINE = re.compile(r"per frame, wall \(CPU\) ms: render ([\d.]+)")
SAMPLES = (("lead", 60000), ("cop", 150000), ("eye", 230000))   # where each scene is measured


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


def scene_costs(size, fps, seconds=2.0):
    """Per-frame costs of each scene as an MP4 capture: ms for a frame written (drawn,
    read back, encoded) and for a frame drawn alone (warm-up); and a process's start-up."""
    folder = tempfile.mkdtemp(prefix="bench_chunks.")
    written, drawn, startups = {}, {}, []
    for scene, at in SAMPLES:
        options = ["-s", size, "-r", str(fps), "--start", str(at), "--end", str(at + 1000 * seconds),
                   "--xvfb", "-o", os.path.join(folder, scene + ".mp4")]
        done, took = run([CAPTURE] + options)
        frames, in_s = WROTE_LINE.search(done.stderr).groups()
        written[scene] = 1000.0 * float(in_s) / float(frames)
        drawn[scene] = float(RENDER_LINE.search(done.stderr).group(1))
        startups.append(took - float(in_s))
        print("   %-4s written %6.1f ms/frame, drawn alone %6.1f (%s frames)   load %s" %
              (scene, written[scene], drawn[scene], frames, load()))
    shutil.rmtree(folder)
    startup = sum(startups) / len(startups)
    print("   start-up of a process (X server, programs, images, model, score): %.2f s" % startup)
    return written, drawn, startup


def chunk_work(chunk, fps, written, drawn, startup):
    """Seconds one chunk takes: start-up, its warm-up frames drawn, its own frames written."""
    t = startup
    t += sum(drawn[scene_at(i * 1000.0 / fps)] for i in range(chunk["from"], chunk["first"])) / 1000.0
    t += sum(written[scene_at(i * 1000.0 / fps)] for i in range(chunk["first"], chunk["end"])) / 1000.0
    return t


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
    for chunk in sizes_of_chunks:
        chunks = plan(options, chunk)
        # Samples that need no state pass: the first, middle and last of the cop's and the
        # eye's, and the eye's chunk with the longest warm-up.
        samples = []
        for scene in ("cop", "eye"):
            own = [c for c in chunks if scene_at(c["first"] * 1000.0 / 30) == scene and c["load"] == "-"]
            picks = [own[0], own[len(own) // 2], own[-1]] if own else []
            if scene == "eye" and own:
                picks.append(max(own, key=lambda c: c["first"] - c["from"]))
            samples += sorted({c["first"]: c for c in picks}.values(), key=lambda c: c["first"])
        folder = tempfile.mkdtemp(prefix="bench_chunks.")
        print("   chunks of %d frames:" % chunk)
        print("     frames       scene  stepped  warm-up  own   step s  warm s   own s  wall s  "
              "step+warm  start-up   load")
        for c in samples:
            f = chunk_run(options, c["first"], c["end"], folder)
            rest = f["wall"] - f["plan"] - f["step_s"] - f["before_s"] - f["own_s"]
            print("     %5d:%-5d %-6s %7d %8d %5d %7.3f %7.2f %7.2f %7.2f %8.1f%% %8.1f%%   %s" %
                  (c["first"], c["end"], scene_at(c["first"] * 1000.0 / 30), f["stepped"],
                   f["before"], f["own"], f["plan"] + f["step_s"], f["before_s"], f["own_s"],
                   f["wall"], 100.0 * (f["plan"] + f["step_s"] + f["before_s"]) / f["wall"],
                   100.0 * rest / f["wall"], load()))
        shutil.rmtree(folder)
    # Every chunk of the show from the plan, at per-frame costs measured here.
    print("   per-frame costs for every chunk of the show:")
    written, drawn, startup = scene_costs(size, 30)
    for chunk in sizes_of_chunks:
        chunks = plan(options, chunk)
        total = sum(chunk_work(c, 30, written, drawn, startup) for c in chunks)
        warm = sum(chunk_work(dict(c, end=c["first"]), 30, written, drawn, 0.0) for c in chunks)
        frames = sum(c["first"] - c["from"] for c in chunks)
        worst = max(c["first"] - c["from"] for c in chunks)
        print("     chunks of %3d: %2d chunks, %5d warm-up frames (at most %3d in one): warm-up "
              "%4.1f%% of the chunks' time, start-ups %4.1f%% (the state pass apart)" %
              (chunk, len(chunks), frames, worst, 100.0 * warm / total,
               100.0 * startup * len(chunks) / total))


# ---------------------------------------------------------------- 3. the README's estimate
def estimate():
    size, fps = "1920x1080", 60
    print("3. The 5-minute show at %s and %d fps (MP4)" % (size, fps))
    written, drawn, startup = scene_costs(size, fps, 1.0)
    folder = tempfile.mkdtemp(prefix="bench_chunks.")
    options = ["-s", size, "-r", str(fps), "--start", "60000", "--end", "64000", "--xvfb"]
    done, _ = run([CAPTURE] + options + ["--state-pass", os.path.join(folder, "state"),
                                          "--chunk-frames", "120"])
    shutil.rmtree(folder)
    frames, seconds = STATE_LINE.search(done.stderr).groups()
    state = 1000.0 * float(seconds) / float(frames)
    print("   state pass %5.1f ms/frame (%s frames in %s s): %.0f%% of a lead-mask frame drawn, "
          "%.0f%% of one written   load %s" % (state, frames, seconds, 100.0 * state / drawn["lead"],
                                             100.0 * state / written["lead"], load()))

    show = {"lead": round(COP_START * fps / 1000), "cop": round((EYE_START - COP_START) * fps / 1000),
            "eye": round((SHOW_END - EYE_START) * fps / 1000)}
    one = sum(show[s] * written[s] for s in show) / 1000.0
    print("   the show: %s frames; on one machine %.0f s (%.1f min)" %
          (", ".join("%s %d" % kv for kv in show.items()), one, one / 60))
    print("   on N nodes, as render.sh submits it: the state pass on one node, the chunks that")
    print("   load from it after it, the others at once; each chunk to the node free first,")
    print("   longest first; the best of chunk sizes 60 to 1800 frames:")
    print("   nodes  chunk  chunks  warm-up frames  state pass  total min  speed-up  "
          "state pass share")
    for nodes in (8, 32, 128):
        best = None
        for chunk in (60, 120, 150, 300, 600, 900, 1800):
            chunks = plan(["-s", size, "-r", str(fps)], chunk)
            needs = [c for c in chunks if c["load"] != "-"]
            st = state * (max(c["from"] for c in needs) + 1) / 1000.0 if needs else 0.0
            free = [0.0] * nodes
            free[0] = st + startup if needs else 0.0
            for later in (False, True):
                jobs = [chunk_work(c, fps, written, drawn, startup) for c in chunks
                        if (c["load"] != "-") == later]
                for t in sorted(jobs, reverse=True):
                    k = min(range(nodes), key=lambda k: max(free[k], st if later else 0.0))
                    free[k] = max(free[k], st if later else 0.0) + t
            row = (max(free), chunk, len(chunks), sum(c["first"] - c["from"] for c in chunks), st)
            if best is None or row[0] < best[0]:
                best = row
        total, chunk, count, warm, st = best
        print("   %5d  %5d  %6d  %14d  %8.0f s  %9.1f  %7.1fx  %15.1f%%" %
              (nodes, chunk, count, warm, st, total / 60, one / total, 100.0 * st / total))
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
