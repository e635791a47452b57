// Reading speed of the MIDI file reader, beside libsmf on the same file.
//
//   bench_midi_read [MEGABYTES [TRACKS [RUNS [ours]]]]      (default 32 64 5)
//
// Generates a Standard MIDI File of about MEGABYTES MB over TRACKS tracks holding every
// kind of event (channel messages, much of it in running status, text and other meta
// events, sysex), writes it to a temporary file, then times, best of RUNS:
//   - ours: midiFileOpen and every message of every track through midiReadGetNextMessage;
//   - libsmf: smf_load and every event of every track through smf_track_get_next_event.
// Prints MB/s and events/s for each, from the process's CPU time (single-threaded, so
// on an idle machine the same as elapsed time), and how many times as fast ours is.
// Ours includes closing the file; libsmf is not asked to delete its smf (see ReadSmf),
// and runs at most twice. The first run also shows what a fresh process pays: its
// buffers are new memory, later runs get memory the run before gave back. With "ours"
// as the fourth argument libsmf is not run.
#include "midi/midifile.h"
#include "engine/clock.h"
#include "sync/sync.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifdef HAVE_LIBSMF
#include <smf.h>
#endif

typedef std::vector<unsigned char> Bytes;

static unsigned g_seed = 2024;
static unsigned Rand(unsigned n)
{
	g_seed = g_seed * 1103515245u + 12345u;
	return (g_seed >> 8) % n;
}

static void PutVarLen(Bytes &b, unsigned v)
{
	unsigned char tmp[5];
	int n = 0;
	tmp[n++] = v & 0x7F;
	while (v >>= 7)
		tmp[n++] = 0x80 | (v & 0x7F);
	while (n--)
		b.push_back(tmp[n]);
}

static void Put32(Bytes &b, unsigned v)
{
	for (int s = 24; s >= 0; s -= 8)
		b.push_back((unsigned char)(v >> s));
}

static void PutDelta(Bytes &b)
{
	unsigned r = Rand(100);
	PutVarLen(b, r < 70 ? 0 : r < 95 ? 1 + Rand(127) : 128 + Rand(16256));
}

// One track of about iBytes bytes; counts its events. Tempo and time-signature changes
// go in the first track only, a few of them, as in real songs (libsmf keeps a tempo map
// whose cost grows with their number times the events).
static void MakeTrack(Bytes &b, size_t iBytes, int iChannel, bool bConductor, long *pEvents)
{
	int iTempoLeft = bConductor ? 32 : 0;
	size_t start = b.size();
	int status = -1;   // last channel status written, for running status
	static const char *kWords[] = { "verse", "chorus", "bridge", "la la la", "Nimbora", "drop" };
	while (b.size() - start < iBytes) {
		PutDelta(b);
		unsigned r = Rand(100);
		int kind, d0 = Rand(128), d1 = Rand(128);
		if (r < 50) kind = 0x90;
		else if (r < 62) kind = 0xB0;
		else if (r < 65) kind = 0xC0;
		else if (r < 70) kind = 0xD0;
		else if (r < 75) kind = 0xA0;
		else if (r < 85) kind = 0xE0;
		else if (r < 95) kind = 0x80;
		else kind = 0;
		if (kind) {
			int s = kind | iChannel;
			if (s != status)
				b.push_back((unsigned char)s);
			status = s;
			b.push_back((unsigned char)d0);
			if (kind != 0xC0 && kind != 0xD0)
				b.push_back((unsigned char)d1);
		} else {
			status = -1;   // a status byte follows every meta and sysex event here
			unsigned m = Rand(6);
			if (m == 1 || m == 2) {
				if (iTempoLeft > 0 && Rand(64) == 0)
					iTempoLeft--;
				else
					m = 3;
			}
			switch (m) {
			case 0: {   // text kinds
				const char *w = kWords[Rand(6)];
				b.push_back(0xFF); b.push_back((unsigned char)(1 + Rand(7)));
				PutVarLen(b, (unsigned)strlen(w));
				b.insert(b.end(), w, w + strlen(w));
				break;
			}
			case 1: {   // tempo
				unsigned us = 300000 + Rand(400000);
				const unsigned char t[] = { 0xFF, 0x51, 3, (unsigned char)(us >> 16), (unsigned char)(us >> 8), (unsigned char)us };
				b.insert(b.end(), t, t + sizeof(t));
				break;
			}
			case 2: {
				const unsigned char t[] = { 0xFF, 0x58, 4, (unsigned char)(2 + Rand(6)), (unsigned char)Rand(4), 24, 8 };
				b.insert(b.end(), t, t + sizeof(t));
				break;
			}
			case 3: {
				const unsigned char t[] = { 0xFF, 0x59, 2, (unsigned char)(Rand(15) - 7), (unsigned char)Rand(2) };
				b.insert(b.end(), t, t + sizeof(t));
				break;
			}
			case 4: {   // sysex
				unsigned n = 8 + Rand(40);
				b.push_back(0xF0);
				PutVarLen(b, n + 1);
				for (unsigned i = 0; i < n; i++)
					b.push_back((unsigned char)Rand(128));
				b.push_back(0xF7);
				break;
			}
			default: {  // sequencer specific
				const unsigned char t[] = { 0xFF, 0x7F, 4, 0, 0, 0x41, (unsigned char)Rand(128) };
				b.insert(b.end(), t, t + sizeof(t));
				break;
			}
			}
		}
		(*pEvents)++;
	}
	const unsigned char eot[] = { 0x00, 0xFF, 0x2F, 0x00 };
	b.insert(b.end(), eot, eot + sizeof(eot));
	(*pEvents)++;
}

static Bytes MakeSong(size_t iBytes, int iTracks, long *pEvents)
{
	Bytes b = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1 };
	b.push_back((unsigned char)(iTracks >> 8));
	b.push_back((unsigned char)iTracks);
	b.push_back(0x01);
	b.push_back(0xE0);   // 480 ticks per quarter note
	*pEvents = 0;
	for (int t = 0; t < iTracks; t++) {
		Bytes trk;
		MakeTrack(trk, iBytes / iTracks, t & 15, t == 0, pEvents);
		b.insert(b.end(), { 'M', 'T', 'r', 'k' });
		Put32(b, (unsigned)trk.size());
		b.insert(b.end(), trk.begin(), trk.end());
	}
	return b;
}

// Our reader: open the file and read every message of every track.
static long ReadOurs(const char *path, unsigned long *pSum)
{
	MIDI_FILE *pMF = midiFileOpen(path);
	if (!pMF)
		return -1;
	MIDI_MSG msg;
	memset(&msg, 0, sizeof(msg));
	midiReadInitMessage(&msg);
	long n = 0;
	unsigned long sum = 0;
	int iTracks = midiReadGetNumTracks(pMF);
	for (int t = 0; t < iTracks; t++) {
		while (midiReadGetNextMessage(pMF, t, &msg)) {
			sum += msg.dwAbsPos + msg.iType + msg.iMsgSize;
			n++;
		}
	}
	midiReadFreeMessage(&msg);
	midiFileClose(pMF);
	*pSum += sum;
	return n;
}

#ifdef HAVE_LIBSMF
// libsmf: load the file (it parses every event) and walk every event of every track.
// The smf is not deleted: smf_delete removes each event from its track's array with a
// linear search, which is quadratic in the events of a track (hours for this file). Its
// memory goes back at exit.
static long ReadSmf(const char *path, unsigned long *pSum)
{
	smf_t *smf = smf_load(path);
	if (!smf)
		return -1;
	long n = 0;
	unsigned long sum = 0;
	for (int t = 1; t <= smf->number_of_tracks; t++) {
		smf_track_t *track = smf_get_track_by_number(smf, t);
		smf_event_t *ev;
		while ((ev = smf_track_get_next_event(track)) != NULL) {
			sum += ev->time_pulses + ev->midi_buffer[0] + ev->midi_buffer_length;
			n++;
		}
	}
	*pSum += sum;
	return n;
}
#endif

typedef long (*ReadFn)(const char *, unsigned long *);

// Times fn best of iRuns, prints its line and returns its best MB/s (0 when it failed).
static double Time(const char *name, ReadFn fn, const char *path, size_t iBytes, int iRuns)
{
	double best = 1e30, first = 0;
	long events = 0;
	unsigned long sum = 0;
	for (int r = 0; r < iRuns; r++) {
		double t0 = ProcessCpuSeconds();   // CPU time: the machine may be shared, and the reading is single-threaded
		events = fn(path, &sum);
		double dt = ProcessCpuSeconds() - t0;
		if (events < 0) {
			printf("%-8s could not read the file\n", name);
			return 0;
		}
		if (dt < best)
			best = dt;
		if (r == 0)
			first = dt;
	}
	printf("%-8s %8.1f MB/s  %8.1f M events/s  (%ld events, best of %d: %.4f s; first run %.1f MB/s; checksum %lu)\n",
	       name, iBytes / best / 1e6, events / best / 1e6, events, iRuns, best, iBytes / first / 1e6, sum % 1000003);
	fflush(stdout);
	return iBytes / best / 1e6;
}

int main(int argc, char **argv)
{
	int iMB = argc > 1 ? atoi(argv[1]) : 32;
	int iTracks = argc > 2 ? atoi(argv[2]) : 64;
	int iRuns = argc > 3 ? atoi(argv[3]) : 5;
	bool bOursOnly = argc > 4 && strcmp(argv[4], "ours") == 0;
	int iSmfRuns = iRuns < 2 ? iRuns : 2;   // each libsmf run keeps its events in memory
	if (iMB < 1 || iTracks < 1 || iTracks > MAX_MIDI_TRACKS || iRuns < 1) {
		fprintf(stderr, "usage: bench_midi_read [MEGABYTES [TRACKS(1..256) [RUNS [ours]]]]\n");
		return 2;
	}
	long iEvents;
	Bytes song = MakeSong((size_t)iMB * 1000000, iTracks, &iEvents);
	const char *dir = getenv("TMPDIR");
	std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bench_midi_read_" + std::to_string(getpid()) + ".mid";
	FILE *fp = fopen(path.c_str(), "wb");
	if (!fp || fwrite(song.data(), 1, song.size(), fp) != song.size() || fclose(fp) != 0) {
		fprintf(stderr, "bench_midi_read: cannot write %s\n", path.c_str());
		return 1;
	}
	printf("bench_midi_read: %.1f MB, %d tracks, %ld events (file read from the page cache)\n",
	       song.size() / 1e6, iTracks, iEvents);
	fflush(stdout);
	double fOurs = Time("ours", ReadOurs, path.c_str(), song.size(), iRuns);
#ifdef HAVE_LIBSMF
	if (!bOursOnly) {
		double fSmf = Time("libsmf", ReadSmf, path.c_str(), song.size(), iSmfRuns);
		if (fOurs > 0 && fSmf > 0)
			printf("ratio    ours reads %.1f times as fast as libsmf (best runs, same file, same process)\n", fOurs / fSmf);
	}
#else
	printf("libsmf   not built in (pkg-config smf not found)\n");
#endif
	unlink(path.c_str());
	return 0;
}
