// Sync tracks: keyed curves for shader values, their row clock, and their .track
// files (the Rocket player's format, so that its own player reads them too).
//
// Lookups are a binary search over a track's sorted keys; keys are edited in place in
// fixed tables, nothing is allocated.
#include "sync/sync.h"
#include "engine/engine.h"
#include "engine/output_file.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char    sync_track_name[MAX_SYNC_TRACKS][MAX_SYNC_NAME];
SyncKey sync_keys[MAX_SYNC_TRACKS][MAX_SYNC_KEYS];
int     sync_key_count[MAX_SYNC_TRACKS];
int     sync_track_count = 0;

int sync_tempo_us      = 500000;   // 120 BPM until the score says otherwise
int sync_rows_per_beat = 8;

static const size_t kKeyBytes   = 9;     // int32 row, float32 value, u8 type
static const size_t kCountBytes = 4;     // int32 key count
static const size_t kPathSize   = 1024;
static const size_t kWhySize    = kPathSize + 128;   // "cannot write "<path>": <reason>"

// The engine's clock is a float of ms: a time becomes a float, directly or as float
// seconds times 1000, and each rounding loses at most half a unit in the last place,
// 2^-24 of the value. Twice that covers both.
static const double kFloatClockSlack = 1.0 / (1 << 22);

// ---------------------------------------------------------------- row clock

// Beats per second = 1e6 / tempo_us; rows per ms = that x rows per beat / 1000.
double SyncRow(double ms)
{
  return ms * 1000.0 / (double)sync_tempo_us * (double)sync_rows_per_beat;
}

double SyncRowMillis(double row)
{
  return row / (double)sync_rows_per_beat * (double)sync_tempo_us / 1000.0;
}

double SyncRowStartMillis(long long row)
{
  double ms = SyncRowMillis((double)row);
  return ms + fabs(ms) * kFloatClockSlack;
}

long long SyncRowCount(double length_ms)
{
  if (!(length_ms > 0.0))
    return 0;
  return (long long)floor(SyncRow(length_ms)) + 1;
}

// ---------------------------------------------------------------- tables

int FindSyncTrack(const char* name)
{
  for (int i = 0; i < sync_track_count; i++)
    if (strcmp(sync_track_name[i], name) == 0)
      return i;
  return -1;
}

int AddSyncTrack(const char* name)
{
  int found = FindSyncTrack(name);
  if (found >= 0)
    return found;
  if (strlen(name) >= MAX_SYNC_NAME) {
    printf("\tAddSyncTrack() - track name \"%s\" is longer than %d characters: not driven\n",
           name, MAX_SYNC_NAME - 1);
    return -1;
  }
  if (sync_track_count == MAX_SYNC_TRACKS) {
    printf("\tAddSyncTrack() - the track table holds %d tracks: \"%s\" not driven\n",
           MAX_SYNC_TRACKS, name);
    return -1;
  }
  int track = sync_track_count++;
  strcpy(sync_track_name[track], name);
  sync_key_count[track] = 0;
  return track;
}

// Index of the last key whose row is at most row, -1 when none is.
static int LastKeyAtOrBefore(const SyncKey* keys, int count, double row)
{
  int lo = 0, hi = count;   // keys[0..lo) are <= row, keys[hi..count) are > row
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if ((double)keys[mid].row <= row)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

int SetSyncKey(int track, int row, float value, int type)
{
  SyncKey* keys = sync_keys[track];
  int count = sync_key_count[track];
  int at = LastKeyAtOrBefore(keys, count, (double)row);
  if (at >= 0 && keys[at].row == row) {
    keys[at].value = value;
    keys[at].type = type;
    return 0;
  }
  if (count == MAX_SYNC_KEYS) {
    printf("\tSetSyncKey() - the key table of track \"%s\" holds %d keys: key on row %d dropped\n",
           sync_track_name[track], MAX_SYNC_KEYS, row);
    return -1;
  }
  at++;   // the new key goes after every key on an earlier row
  memmove(&keys[at + 1], &keys[at], (size_t)(count - at) * sizeof(SyncKey));
  keys[at].row = row;
  keys[at].value = value;
  keys[at].type = type;
  sync_key_count[track] = count + 1;
  return 0;
}

void DeleteSyncKey(int track, int row)
{
  SyncKey* keys = sync_keys[track];
  int count = sync_key_count[track];
  int at = LastKeyAtOrBefore(keys, count, (double)row);
  if (at < 0 || keys[at].row != row)
    return;
  memmove(&keys[at], &keys[at + 1], (size_t)(count - at - 1) * sizeof(SyncKey));
  sync_key_count[track] = count - 1;
}

void ClearSyncKeys(int track)
{
  sync_key_count[track] = 0;
}

void ForgetSyncTracks(void)
{
  sync_track_count = 0;
}

// ---------------------------------------------------------------- values

float SyncKeysValue(const SyncKey* keys, int count, double row)
{
  if (count == 0)
    return 0.0f;
  int at = LastKeyAtOrBefore(keys, count, row);
  if (at < 0)
    return keys[0].value;
  if (at == count - 1 || (double)keys[at].row == row)
    return keys[at].value;   // on a key: its value as sent, even an infinity
  const SyncKey* k0 = &keys[at];
  const SyncKey* k1 = &keys[at + 1];
  double t = (row - k0->row) / (double)(k1->row - k0->row);   // 0 <= t < 1
  switch (k0->type) {
    case SYNC_LINEAR: break;
    case SYNC_SMOOTH: t = t * t * (3.0 - 2.0 * t); break;
    case SYNC_RAMP:   t = t * t; break;
    default:          return k0->value;                          // step, or a type we do not know
  }
  return (float)(k0->value + (k1->value - (double)k0->value) * t);
}

float SyncTrackValue(int track, double row)
{
  return SyncKeysValue(sync_keys[track], sync_key_count[track], row);
}

// ---------------------------------------------------------------- files

static int KeptInName(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '/';
}

int SyncTrackPath(const char* dir, const char* name, char* path, size_t size)
{
  int at = snprintf(path, size, "%s/sync_", dir);
  if (at < 0 || (size_t)at >= size)
    return 0;
  for (const unsigned char* c = (const unsigned char*)name; *c; c++) {
    int n = KeptInName(*c) ? snprintf(path + at, size - at, "%c", *c)
                           : snprintf(path + at, size - at, "-%02X", *c);
    if (n < 0 || (size_t)(at + n) >= size)
      return 0;
    at += n;
  }
  int n = snprintf(path + at, size - at, ".track");
  return n >= 0 && (size_t)(at + n) < size;
}

// Makes every directory on the way to the file at path; 0 with errno set on failure.
static int MakeParents(const char* path)
{
  char dir[kPathSize];
  snprintf(dir, sizeof dir, "%s", path);
  for (char* slash = strchr(dir + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    if (mkdir(dir, 0777) != 0 && errno != EEXIST)
      return 0;
    *slash = '/';
  }
  return 1;
}

// Writes one track through a temporary file and a rename. 0 done; -1 with the failure,
// "cannot write "<file>": <reason>", in why (size bytes). Prints nothing.
static int WriteTrack(const char* dir, int track, char* why, size_t size)
{
  char path[kPathSize], temp[kPathSize + 8];
  if (!SyncTrackPath(dir, sync_track_name[track], path, sizeof path)) {
    snprintf(why, size, "cannot write \"%s\": path too long", sync_track_name[track]);
    return -1;
  }
  if (!MakeParents(path)) {
    snprintf(why, size, "cannot write \"%s\": %s", path, strerror(errno));
    return -1;
  }
  // The rename replaces a regular file only (a link: the file it leads to).
  char target[kPathSize], reason[96];    // a short reason: the path is said once
  if (!OutputTarget(path, NULL, 0, target, sizeof target, reason, sizeof reason)) {
    snprintf(why, size, "cannot write \"%s\": %s", path, reason);
    return -1;
  }
  snprintf(temp, sizeof temp, "%s.new", target);

  FILE* file = fopen(temp, "wb");
  if (!file) {
    snprintf(why, size, "cannot write \"%s\": %s", temp, strerror(errno));
    return -1;
  }
  int32_t count = sync_key_count[track];
  int ok = fwrite(&count, kCountBytes, 1, file) == 1;
  for (int i = 0; ok && i < count; i++) {
    unsigned char bytes[kKeyBytes];
    int32_t row = sync_keys[track][i].row;
    float value = sync_keys[track][i].value;
    memcpy(bytes, &row, 4);
    memcpy(bytes + 4, &value, 4);
    bytes[8] = (unsigned char)sync_keys[track][i].type;
    ok = fwrite(bytes, kKeyBytes, 1, file) == 1;
  }
  int error = errno;
  if (fclose(file) != 0 && ok) {
    ok = 0;
    error = errno;
  }
  if (!ok) {
    unlink(temp);
    snprintf(why, size, "cannot write \"%s\": %s", temp, strerror(error));
    return -1;
  }
  if (!ReplaceOutput(temp, path, NULL, 0, reason, sizeof reason)) {
    snprintf(why, size, "cannot write \"%s\": %s", path, reason);
    return -1;
  }
  return 0;
}

int SaveSyncTrack(const char* dir, int track)
{
  char why[kWhySize];
  if (WriteTrack(dir, track, why, sizeof why) == 0)
    return 0;
  printf("\tSaveSyncTrack() - %s\n", why);
  return -1;
}

int SaveSyncTracks(const char* dir, char* why, size_t size)
{
  char first[kWhySize] = "", failure[kWhySize];
  int written = 0;
  for (int track = 0; track < sync_track_count; track++) {
    if (WriteTrack(dir, track, failure, sizeof failure) == 0)
      written++;
    else if (first[0] == '\0')
      snprintf(first, sizeof first, "%s", failure);
  }
  if (why != NULL && size > 0)
    snprintf(why, size, "%s", first);
  return written;
}

int SaveSyncFiles(char* said, size_t size)
{
  char why[kWhySize], text[kWhySize + 64];
  int written = SaveSyncTracks(SYNC_DIR, why, sizeof why);
  if (written == sync_track_count)
    snprintf(text, sizeof text, "%d tracks written to %s/", written, SYNC_DIR);
  else
    snprintf(text, sizeof text, "saved %d of %d tracks: %s", written, sync_track_count, why);
  printf("--- NIMBORA ENGINE: SaveSyncFiles() - %s\n", text);
  if (said != NULL && size > 0)
    snprintf(said, size, "%s", text);
  return written == sync_track_count ? 0 : -1;
}

static int LoadRefused(const char* path, const char* why, long detail)
{
  printf("\tLoadSyncTrack() - \"%s\" refused: %s", path, why);
  if (detail >= 0)
    printf(" (%ld)", detail);
  printf("\n");
  return -1;
}

// Reads a track file into keys (sorted, unique rows, at most MAX_SYNC_KEYS) and *count.
// 1 read, 0 no file, -1 refused with a message naming it; keys may hold anything then.
static int ReadTrackFile(const char* path, SyncKey* keys, int* count_out)
{
  *count_out = 0;
  FILE* file = fopen(path, "rb");
  if (!file) {
    if (errno == ENOENT)
      return 0;
    return LoadRefused(path, strerror(errno), -1);
  }
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    fclose(file);
    return LoadRefused(path, "not a regular file", -1);
  }
  long size = (long)info.st_size;
  int32_t count = 0;
  if (size < (long)kCountBytes || fread(&count, kCountBytes, 1, file) != 1) {
    fclose(file);
    return LoadRefused(path, "shorter than its key count, bytes", size);
  }
  if (count < 0 || (long)count > (size - (long)kCountBytes) / (long)kKeyBytes) {
    fclose(file);
    return LoadRefused(path, "key count beyond the file", (long)count);
  }
  if ((long)kCountBytes + (long)count * (long)kKeyBytes != size) {
    fclose(file);
    return LoadRefused(path, "size is not 4 + 9 bytes per key, bytes", size);
  }
  if (count > MAX_SYNC_KEYS) {
    fclose(file);
    printf("\tLoadSyncTrack() - \"%s\" refused: %d keys, the key table holds %d\n", path,
           (int)count, MAX_SYNC_KEYS);
    return -1;
  }
  int held = 0;
  for (int i = 0; i < count; i++) {
    unsigned char bytes[kKeyBytes];
    if (fread(bytes, kKeyBytes, 1, file) != 1) {
      fclose(file);
      return LoadRefused(path, "read failed at key", i);
    }
    SyncKey key;
    memcpy(&key.row, bytes, 4);
    memcpy(&key.value, bytes + 4, 4);
    key.type = bytes[8];
    // Sorted as it goes, a key on a row already held replacing it: a file written out
    // of order reads as SetSyncKey would have made it.
    int at = LastKeyAtOrBefore(keys, held, (double)key.row);
    if (at >= 0 && keys[at].row == key.row) {
      keys[at] = key;
      continue;
    }
    at++;
    memmove(&keys[at + 1], &keys[at], (size_t)(held - at) * sizeof(SyncKey));
    keys[at] = key;
    held++;
  }
  fclose(file);
  *count_out = held;
  return 1;
}

int LoadSyncTrack(const char* dir, int track)
{
  ClearSyncKeys(track);
  char path[kPathSize];
  if (!SyncTrackPath(dir, sync_track_name[track], path, sizeof path))
    return LoadRefused(sync_track_name[track], "path too long", -1);
  int count = 0;
  int read = ReadTrackFile(path, sync_keys[track], &count);
  sync_key_count[track] = read == 1 ? count : 0;
  return read;
}

int ReplaceSyncTrack(const char* dir, int track, char* text, size_t size)
{
  const char* name = sync_track_name[track];
  if (RocketLinked()) {
    printf("\tReplaceSyncTrack() - the editor is linked: its keys for \"%s\" stay\n", name);
    snprintf(text, size, "the editor is linked: its keys for \"%s\" stay", name);
    return REPLACE_DONE;
  }
  static SyncKey read_keys[MAX_SYNC_KEYS];   // the file's keys, aside until they are whole
  char path[kPathSize];
  int count = 0;
  int read = SyncTrackPath(dir, name, path, sizeof path) ? ReadTrackFile(path, read_keys, &count)
                                                         : LoadRefused(name, "path too long", -1);
  if (read == 1) {
    memcpy(sync_keys[track], read_keys, sizeof(SyncKey) * (size_t)count);
    sync_key_count[track] = count;
    snprintf(text, size, "track \"%s\" reloaded: %d keys", name, count);
    return REPLACE_DONE;
  }
  if (read == 0) {
    printf("\tReplaceSyncTrack() - %s is gone: the %d keys of \"%s\" stay until the next save, "
           "and the next start will read none\n", path, sync_key_count[track], name);
    snprintf(text, size, "%s is gone: its keys stay until the next save; the next start reads none", path);
  } else {
    snprintf(text, size, "track \"%s\" cannot be read: its last good keys stay", name);
  }
  return REPLACE_REFUSED;
}

void LoadSyncTracks(const char* dir)
{
  for (int track = 0; track < sync_track_count; track++)
    LoadSyncTrack(dir, track);
}
