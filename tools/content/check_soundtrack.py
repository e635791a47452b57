#!/usr/bin/env python3
# Checks that the soundtrack keeps the score's time: decodes the MP3 with ffmpeg, finds
# where each hit of the bass drum (note 36 on the track "kick") starts and compares it
# with the time the score gives it (ticks x 1.212 ms).
#
# A hit is found by sliding the waveform of one bass drum hit, rendered alone with the
# same synthesizer and sound font, over the MP3 around the hit's time: the best match
# places the hit's first audible sample, even under the rest of the mix. With the
# rendered WAV as a further argument it also finds the lag between WAV and MP3 over
# the first 40 s, which shows an encoder start delay the decoder did not remove.
#
#   check_soundtrack.py music.mid main_theme.mp3 soundfont.sf2 [render.wav]
# Prints the offsets and exits 1 when a kick is more than 5 ms off.
import os
import subprocess
import sys
import tempfile

import mido
import numpy as np

RATE = 44100
MS_PER_TICK = 1.212
LIMIT_MS = 5.0
KICK = 36


def decode(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(RATE),
                          "-f", "s16le", "-"], check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype=np.int16).astype(np.float64) / 32768.0


def kick_times(mid_path):
    """Times in ms of the audible kicks, and of the kicks that follow a silence of the
    drums of at least 300 ms (their onsets stand clear of the kick before)."""
    mf = mido.MidiFile(mid_path)
    for track in mf.tracks:
        if track.name != "kick":
            continue
        tick, times = 0, []
        for msg in track:
            tick += msg.time
            if msg.type == "note_on" and msg.note == KICK and msg.velocity > 1:
                times.append(tick * MS_PER_TICK)
        return times
    raise SystemExit("check_soundtrack: the score has no track named kick")


TEMPLATE_MS = 30.0   # length of the hit's waveform that is matched
SEARCH_MS = 15.0     # how far from its time a hit is looked for


def kick_template(soundfont):
    """The first TEMPLATE_MS of one bass drum hit, from its first audible sample."""
    with tempfile.TemporaryDirectory() as tmp:
        mid, wav = os.path.join(tmp, "kick.mid"), os.path.join(tmp, "kick.wav")
        mf = mido.MidiFile(ticks_per_beat=384)
        tr = mido.MidiTrack()
        mf.tracks.append(tr)
        tr.append(mido.Message("note_on", channel=9, note=KICK, velocity=120, time=384))
        tr.append(mido.Message("note_off", channel=9, note=KICK, velocity=0, time=96))
        mf.save(mid)
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-F", wav, "-r", str(RATE), "-g", "0.3",
                        "-O", "s16", soundfont, mid], check=True, stdout=subprocess.DEVNULL)
        x = decode(wav)
    start = int(np.argmax(np.abs(x) > 1e-4))
    return x[start:start + int(TEMPLATE_MS * RATE / 1000.0)]


def hit_start(x, at_ms, template):
    """Where the hit near at_ms starts, in ms: the offset within +-SEARCH_MS at which
    the template matches best (normalised cross-correlation)."""
    n = len(template)
    s = int(SEARCH_MS * RATE / 1000.0)
    c = int(at_ms * RATE / 1000.0)
    if c - s < 0 or c + s + n > len(x):
        return None
    seg = x[c - s:c + s + n]
    tn = template / np.linalg.norm(template)
    best, best_k = -2.0, 0
    for k in range(0, 2 * s + 1):
        w = seg[k:k + n]
        nw = np.linalg.norm(w)
        if nw == 0:
            continue
        v = float(np.dot(w, tn)) / nw
        if v > best:
            best, best_k = v, k
    return (c - s + best_k) * 1000.0 / RATE


def lag(a, b):
    """Lag of b against a in samples over the first 40 s, by cross-correlation."""
    n = min(len(a), len(b), 40 * RATE)
    fa = np.fft.rfft(a[:n], 2 * n)
    fb = np.fft.rfft(b[:n], 2 * n)
    cc = np.fft.irfft(fa.conj() * fb)
    k = int(np.argmax(cc))
    return k if k < n else k - 2 * n


def main():
    if len(sys.argv) < 4:
        raise SystemExit("usage: check_soundtrack.py music.mid main_theme.mp3 soundfont.sf2 [render.wav]")
    times = kick_times(sys.argv[1])
    mp3 = decode(sys.argv[2])
    template = kick_template(sys.argv[3])
    print("check_soundtrack: %d kicks in the score, MP3 decodes to %.3f s" % (len(times), len(mp3) / RATE))
    if len(sys.argv) > 4:
        wav = decode(sys.argv[4])
        print("check_soundtrack: WAV %.3f s, MP3 lags the WAV by %d samples (%.2f ms)"
              % (len(wav) / RATE, lag(wav, mp3), lag(wav, mp3) * 1000.0 / RATE))

    offsets, isolated = [], []
    prev = -1e9
    for t in times:
        o = hit_start(mp3, t, template)
        if o is not None:
            offsets.append(o - t)
            if t - prev >= 900.0:
                isolated.append((t, o - t))
        prev = t
    if not offsets:
        raise SystemExit("check_soundtrack: no kick found in the MP3")
    off = np.array(offsets)
    print("check_soundtrack: %d of %d kicks measured; offset MP3 - score: median %.2f ms, "
          "mean %.2f ms, min %.2f ms, max %.2f ms"
          % (len(off), len(times), np.median(off), off.mean(), off.min(), off.max()))
    for t, o in isolated:
        print("check_soundtrack: kick after a pause at %9.1f ms: heard %+.2f ms" % (t, o))
    bad = np.abs(off) > LIMIT_MS
    if bad.any():
        print("check_soundtrack: %d kicks more than %.0f ms off" % (int(bad.sum()), LIMIT_MS))
        return 1
    print("check_soundtrack: every measured kick within %.0f ms of the score" % LIMIT_MS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
