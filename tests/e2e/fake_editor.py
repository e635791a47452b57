#!/usr/bin/env python3
# The editor's side of the sync protocol, just enough to drive the engine from a test:
# it listens on a free loopback port, starts `nimbora --live --rocket 127.0.0.1:PORT`
# in the working directory (which holds the data tree) and runs the scenario below.
import os
import re
import socket
import struct
import subprocess
import sys
import time

nimbora, read_xwd = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(read_xwd))
from read_xwd import read_pixel  # noqa: E402

SET_KEY, DELETE_KEY, GET_TRACK, SET_ROW, PAUSE, SAVE_TRACKS = 0, 1, 2, 3, 4, 5


def fail(why):
    print("FAIL:", why)
    print("--- log:")
    print(open("log").read()[-4000:])
    engine.kill()
    sys.exit(1)


def wait_for(pattern, seconds=20, after=0):
    """Waits for a line matching the regular expression in the log after its first
    `after` characters; returns the match."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if engine.poll() is not None:
            fail("the engine ended while waiting for [%s]" % pattern)
        match = re.search(pattern, open("log").read()[after:], re.M)
        if match:
            return match
        time.sleep(0.05)
    fail("no [%s] in the log" % pattern)


def log_size():
    return len(open("log").read())


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            fail("the engine closed the link after %d of %d bytes" % (len(data), n))
        data += more
    return data


def link(server):
    """Accepts the engine, answers its greeting, reads its track requests."""
    server.settimeout(20)
    conn, _ = server.accept()
    conn.settimeout(20)
    greeting = recv_exactly(conn, 19)
    if greeting != b"hello, synctracker!":
        fail("greeting %r" % greeting)
    conn.sendall(b"hello, demo!")
    # The editor pauses the demo and sends its cursor's row right after the greeting;
    # the demo, which played until then, must not answer with a row of its own.
    conn.sendall(struct.pack(">BB", PAUSE, 1) + struct.pack(">BI", SET_ROW, 0))
    tracks = []
    conn.settimeout(2)
    try:
        while True:
            command = recv_exactly(conn, 1)[0]
            if command == GET_TRACK:
                (length,) = struct.unpack(">I", recv_exactly(conn, 4))
                tracks.append(recv_exactly(conn, length).decode())
            elif command == SET_ROW:
                fail("the engine told row %d while linking" % struct.unpack(">I", recv_exactly(conn, 4)))
            else:
                fail("unexpected command %d from the engine" % command)
    except socket.timeout:
        pass
    conn.settimeout(20)
    return conn, tracks


def corner():
    subprocess.run("xwd -silent -id %s > shot.xwd" % wid, shell=True, check=True)
    return read_pixel("shot.xwd", -20, -20)


def wait_red(red, after):
    """Until the window's corner has this much red; fails after 5 s."""
    for _ in range(50):
        if corner()[0] == red:
            return
        time.sleep(0.1)
    fail("the window is %r after %s" % (corner(), after))


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(1)
port = server.getsockname()[1]
engine = subprocess.Popen([nimbora, "--live", "--rocket", "127.0.0.1:%d" % port],
                          stdout=open("log", "w"), stderr=open("err", "w"))
wid = subprocess.run("timeout 60 xdotool search --sync --onlyvisible --name 'NIMBORA window' | head -1",
                     shell=True, capture_output=True, text=True).stdout.strip()
if not wid:
    fail("no window")

conn, tracks = link(server)
if tracks != ["fade", "camera_x"]:
    fail("track requests %r" % tracks)
wait_for(r"^--- NIMBORA ENGINE: paused at \d+ ms$")

# A key on "fade" at row 0: the window turns red.
conn.sendall(struct.pack(">BIIfB", SET_KEY, 0, 0, 1.0, 0))
wait_red(255, "the key")
# Deleted again: no keys is 0, black.
conn.sendall(struct.pack(">BII", DELETE_KEY, 0, 0))
wait_red(0, "the key was deleted")

# The editor's row moves the show: row 16 is two beats in (the fixture soundtrack is
# 1.5 s long, two beats at the fixture score's tempo less than that).
before = log_size()
conn.sendall(struct.pack(">BI", SET_ROW, 16))
seek = int(wait_for(r"^--- NIMBORA ENGINE: seek to (\d+) ms$", after=before).group(1))
if not 800 <= seek <= 1200:
    fail("row 16 seeked to %d ms" % seek)
conn.sendall(struct.pack(">BB", PAUSE, 0))
wait_for(r"^--- NIMBORA ENGINE: resumed at %d ms$" % seek, after=before)

# Paused while it plays, the show's clock stands where the pause line says (or where the
# editor's row puts it back): it resumes from there, not from a little further on.
time.sleep(0.15)
before = log_size()
conn.sendall(struct.pack(">BB", PAUSE, 1))
paused = int(wait_for(r"^--- NIMBORA ENGINE: paused at (\d+) ms$", after=before).group(1))
time.sleep(0.3)
conn.sendall(struct.pack(">BB", PAUSE, 0))
resumed = wait_for(r"^--- NIMBORA ENGINE: resumed at (\d+) ms$", after=before)
settled = re.findall(r"^--- NIMBORA ENGINE: seek to (\d+) ms$", open("log").read()[before:], re.M)
# A seek lands on the first audio frame at or after its time: up to 1 ms on in the line.
stood = int(settled[-1]) if settled else paused
if not stood <= int(resumed.group(1)) <= stood + (1 if settled else 0):
    fail("paused at %d ms (then seeks %r), resumed at %s ms" % (paused, settled, resumed.group(1)))

# A key that is no number is refused with one line.
before = log_size()
conn.sendall(struct.pack(">BIIfB", SET_KEY, 0, 4, float("nan"), 0))
wait_for(r'^\tRocketUpdate\(\) - key on row 4 of track "fade" refused: its value is -?nan, '
         r'not a finite number$', after=before)

# Save: the track files, in the player's format.
conn.sendall(struct.pack(">BIIfB", SET_KEY, 1, 8, 0.5, 1) + struct.pack(">B", SAVE_TRACKS))
deadline = time.time() + 10
while not os.path.exists("data/sync/sync_camera_x.track") and time.time() < deadline:
    time.sleep(0.05)
try:
    saved = open("data/sync/sync_camera_x.track", "rb").read()
except OSError:
    fail("no data/sync/sync_camera_x.track after the save")
if saved != struct.pack("<iifB", 1, 8, 0.5, 1):
    fail("saved track %r" % saved)

# A save that cannot write says so in one line, with how many tracks it wrote.
os.rename("data/sync", "sync.saved")
open("data/sync", "w").close()
before = log_size()
conn.sendall(struct.pack(">B", SAVE_TRACKS))
wait_for(r'^--- NIMBORA ENGINE: SaveSyncFiles\(\) - saved 0 of 2 tracks: cannot write '
         r'"data/sync/sync_fade.track.new": Not a directory$', after=before)
if "SaveSyncTrack()" in open("log").read()[before:]:
    fail("a line per track for the failed save")

# Garbage: the link is dropped with one message, and the engine links again.
conn.sendall(bytes([9]))
wait_for("dropped the editor at 127.0.0.1:%d: unknown command 9" % port)
conn.close()
conn, tracks = link(server)
if tracks != ["fade", "camera_x"]:
    fail("track requests after the new link %r" % tracks)
conn.close()
wait_for("the editor is lost")
if engine.poll() is not None:
    fail("the engine ended without its editor")

subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "Escape"])
try:
    status = engine.wait(20)
except subprocess.TimeoutExpired:
    fail("still running after Esc")
if status != 0:
    fail("exit status %d" % status)
print("ok")
