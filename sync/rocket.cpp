// Rocket editor link: the demo's side of the sync editor's TCP protocol. The editor
// is the server; we connect, greet, ask for each track by name, and then apply what it
// sends (keys, cursor row, pause, save) while telling it the row we play.
//
// Editor and show agree on the row: each step applies what the editor has sent before
// it reads the show and tells a row, and the step that links tells none (the editor
// pauses the show and places it at its cursor right after its greeting). While the
// show plays it tells every whole row it enters; paused, it tells the row a seek of
// its own put it on; a row the editor asks for that the show cannot stand on (past
// its end) is answered with the row it stands on; and a show the editor has stopped
// outside the row it was last told is put back into it.
//
// The link never stalls the frame loop: the socket is non-blocking, each logic step
// reads what has arrived and sends what is queued, and a lost editor is retried once a
// second while the show goes on with the keys it holds. Everything the editor sends is
// checked before it touches a table; a command we cannot take drops the connection.
//
// Wire format: a command byte, then big-endian u32 integers; floats travel as their
// IEEE-754 bits in a u32.
#include "sync/sync.h"
#include "engine/clock.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Commands, by their number on the wire.
enum {
  ROCKET_SET_KEY     = 0,   // editor -> demo: track, row, value bits, u8 type
  ROCKET_DELETE_KEY  = 1,   // editor -> demo: track, row
  ROCKET_GET_TRACK   = 2,   // demo -> editor: name length, name (no terminator)
  ROCKET_SET_ROW     = 3,   // both ways: row
  ROCKET_PAUSE       = 4,   // editor -> demo: u8, 1 paused / 0 playing
  ROCKET_SAVE_TRACKS = 5,   // editor -> demo: nothing more
};

static const char   kClientGreeting[] = "hello, synctracker!";   // 19 bytes sent
static const char   kServerGreeting[] = "hello, demo!";          // 12 bytes expected
static const size_t kServerGreetingBytes = sizeof kServerGreeting - 1;
static const double kRetrySeconds = 1.0;         // between attempts, and the connect timeout
static const double kGreetingSeconds = 5.0;      // for the editor's greeting, once connected
static const uint32_t kMaxLength = 1u << 20;     // longest name the editor may send, bytes
static const size_t kInSize  = 4096;             // received, not yet applied
static const size_t kOutSize = 16384;            // queued, not yet sent
static const size_t kHostSize = 256;

enum { LINK_OFF, LINK_WAITING, LINK_CONNECTING, LINK_GREETING, LINK_LINKED };

// The link's state; only this file writes it.
static int         link_state = LINK_OFF;
static int         link_socket = -1;
static RocketHooks link_hooks;
static char        link_host[kHostSize];         // as given, for messages
static int         link_port = 0;
static sockaddr_in link_address;
static double      link_next_attempt = 0.0;      // clock seconds of the next connect
static double      link_connect_began = 0.0;
static double      link_greeting_began = 0.0;    // clock seconds when our greeting was queued
static bool        link_reported = false;        // a failure is reported once until linked again
static int         link_asked = 0;               // GET_TRACK sent for tracks 0..link_asked-1
static long long   link_sent_row = -1;           // last whole row told to the editor, or told us by it
static bool        link_show_playing = false;    // the show played when the link last read it
static bool        link_editor_paused = false;   // a PAUSE 1 came since the link last read the show
static uint32_t    link_skip = 0;                // bytes of a name still to skip
static unsigned char link_in[kInSize];
static size_t        link_in_len = 0;
static unsigned char link_out[kOutSize];
static size_t        link_out_len = 0;

static double (*link_clock)(void) = MonotonicSeconds;

void SetRocketClock(double (*seconds)(void))
{
  link_clock = seconds ? seconds : MonotonicSeconds;
}

// ---------------------------------------------------------------- address

int ParseRocketAddress(const char* text, char* host, size_t size, int* port)
{
  *port = ROCKET_DEFAULT_PORT;
  if (text == NULL || *text == '\0') {
    snprintf(host, size, "127.0.0.1");
    return 1;
  }
  const char* colon = strrchr(text, ':');
  size_t host_len = colon ? (size_t)(colon - text) : strlen(text);
  if (host_len >= size)
    return 0;
  if (colon) {
    char* end = NULL;
    long value = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || value < 1 || value > 65535)
      return 0;
    *port = (int)value;
  }
  if (host_len == 0) {
    snprintf(host, size, "127.0.0.1");
    return 1;
  }
  memcpy(host, text, host_len);
  host[host_len] = '\0';
  return 1;
}

// ---------------------------------------------------------------- connection

static void CloseSocket(void)
{
  if (link_socket >= 0)
    close(link_socket);
  link_socket = -1;
  link_in_len = 0;
  link_out_len = 0;
  link_skip = 0;
}

// Ends the connection; the next attempt comes a second later. why is printed unless a
// failure has been reported since the link last stood.
static void Drop(const char* why)
{
  if (!link_reported)
    printf("\tRocketUpdate() - %s (editor at %s:%d); retrying every second, the show goes on "
           "with the keys it has\n", why, link_host, link_port);
  link_reported = true;
  CloseSocket();
  link_state = LINK_WAITING;
  link_next_attempt = link_clock() + kRetrySeconds;
}

// A protocol fault is always reported: it is the editor's doing, not the network's.
static void DropFault(const char* what, long long detail)
{
  printf("\tRocketUpdate() - dropped the editor at %s:%d: %s %lld\n", link_host, link_port, what,
         detail);
  link_reported = true;
  Drop("");
}

static void Queue(const void* bytes, size_t n)
{
  if (link_out_len + n > kOutSize) {
    DropFault("output to the editor backed up, bytes queued:", (long long)link_out_len);
    return;
  }
  memcpy(link_out + link_out_len, bytes, n);
  link_out_len += n;
}

static void QueueCommand(unsigned char command, uint32_t value)
{
  unsigned char bytes[5] = {command, (unsigned char)(value >> 24), (unsigned char)(value >> 16),
                            (unsigned char)(value >> 8), (unsigned char)value};
  Queue(bytes, sizeof bytes);
}

// Sends what the socket takes now; the rest waits for the next step.
static void Flush(void)
{
  while (link_socket >= 0 && link_out_len > 0) {
    ssize_t sent = send(link_socket, link_out, link_out_len, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
      Drop(strerror(errno));
      return;
    }
    memmove(link_out, link_out + sent, link_out_len - (size_t)sent);
    link_out_len -= (size_t)sent;
  }
}

static void Attempt(void)
{
  link_socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (link_socket < 0) {
    Drop(strerror(errno));
    return;
  }
  int on = 1;
  setsockopt(link_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);   // commands are tiny
  link_connect_began = link_clock();
  if (connect(link_socket, (const sockaddr*)&link_address, sizeof link_address) != 0 &&
      errno != EINPROGRESS) {
    Drop(strerror(errno));
    return;
  }
  link_state = LINK_CONNECTING;
}

// CONNECTING -> GREETING once the connection stands.
static void CheckConnected(void)
{
  pollfd p = {link_socket, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) {
    if (link_clock() - link_connect_began >= kRetrySeconds)
      Drop("no answer");
    return;
  }
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(link_socket, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    Drop(strerror(error));
    return;
  }
  link_state = LINK_GREETING;
  link_greeting_began = link_clock();
  Queue(kClientGreeting, sizeof kClientGreeting - 1);
}

// Asks for every track not asked for yet; a new connection asks for all of them. The
// editor answers with the keys it holds, so what we held before is dropped first.
static void AskForTracks(void)
{
  while (link_state == LINK_LINKED && link_asked < sync_track_count) {
    const char* name = sync_track_name[link_asked];
    ClearSyncKeys(link_asked);
    QueueCommand(ROCKET_GET_TRACK, (uint32_t)strlen(name));
    Queue(name, strlen(name));
    link_asked++;
  }
}

// The link line, with the rows the show needs when its length is known: the editor's
// cursor stops at its last row, while the show plays on.
static void SayLinked(void)
{
  printf("\tRocketUpdate() - linked to the editor at %s:%d, asking for %d tracks", link_host,
         link_port, sync_track_count);
  double length = link_hooks.length ? link_hooks.length() : 0.0;
  if (length > 0.0)
    printf("; the show runs %lld rows at %d rows per beat: give the editor as many",
           SyncRowCount(length), sync_rows_per_beat);
  printf("\n");
}

// ---------------------------------------------------------------- commands

static uint32_t U32At(const unsigned char* p)
{
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Bytes of the whole command starting at p (n bytes held), 0 when more must arrive,
// -1 for a command we do not know.
static long CommandBytes(const unsigned char* p, size_t n)
{
  switch (p[0]) {
    case ROCKET_SET_KEY:     return 14;
    case ROCKET_DELETE_KEY:  return 9;
    case ROCKET_GET_TRACK:   return 5;   // its name follows, skipped by length
    case ROCKET_SET_ROW:     return 5;
    case ROCKET_PAUSE:       return 2;
    case ROCKET_SAVE_TRACKS: return 1;
    default:                 (void)n; return -1;
  }
}

// A track index from the editor: one we asked for, or -1 after dropping the link.
static int AskedTrack(uint32_t index)
{
  if (index >= (uint32_t)link_asked) {
    DropFault("track index never asked for:", (long long)index);
    return -1;
  }
  return (int)index;
}

// Applies one whole command; the link may be dropped on the way.
static void Apply(const unsigned char* p)
{
  switch (p[0]) {
    case ROCKET_SET_KEY: {
      int track = AskedTrack(U32At(p + 1));
      if (track < 0)
        return;
      int32_t row = (int32_t)U32At(p + 5);
      uint32_t bits = U32At(p + 9);
      float value;
      memcpy(&value, &bits, sizeof value);
      // A value that is no number would reach the shader as it is; the link stays, the
      // track keeps the keys it had.
      if (!isfinite(value)) {
        printf("\tRocketUpdate() - key on row %d of track \"%s\" refused: its value is %g, "
               "not a finite number\n", (int)row, sync_track_name[track], (double)value);
        break;
      }
      SetSyncKey(track, row, value, p[13]);
      break;
    }
    case ROCKET_DELETE_KEY: {
      int track = AskedTrack(U32At(p + 1));
      if (track >= 0)
        DeleteSyncKey(track, (int32_t)U32At(p + 5));
      break;
    }
    case ROCKET_GET_TRACK: {
      // A name coming back asks nothing of the demo; it is read past.
      uint32_t length = U32At(p + 1);
      if (length > kMaxLength)
        DropFault("name length beyond 1 MB:", (long long)length);
      else
        link_skip = length;
      break;
    }
    case ROCKET_SET_ROW: {
      uint32_t row = U32At(p + 1);
      link_sent_row = row;   // the editor knows this row already
      if (link_hooks.seek)
        link_hooks.seek(SyncRowStartMillis(row));
      break;
    }
    case ROCKET_PAUSE:
      link_editor_paused = p[1] != 0;
      if (link_hooks.pause)
        link_hooks.pause(p[1] != 0);
      break;
    case ROCKET_SAVE_TRACKS:
      if (link_hooks.save)
        link_hooks.save();
      break;
  }
}

// Applies every whole command held; keeps a partial one for the next read.
static void ApplyReceived(void)
{
  size_t at = 0;
  while (link_socket >= 0) {
    if (link_skip > 0) {
      size_t n = link_in_len - at < link_skip ? link_in_len - at : link_skip;
      at += n;
      link_skip -= (uint32_t)n;
      if (link_skip > 0)
        break;
    }
    if (link_state == LINK_GREETING) {
      if (link_in_len - at < kServerGreetingBytes)
        break;
      if (memcmp(link_in + at, kServerGreeting, kServerGreetingBytes) != 0) {
        DropFault("greeting is not \"hello, demo!\", first byte", link_in[at]);
        return;
      }
      at += kServerGreetingBytes;
      link_state = LINK_LINKED;
      link_reported = false;
      link_asked = 0;
      link_sent_row = -1;
      link_show_playing = false;
      link_editor_paused = false;
      SayLinked();
      AskForTracks();
      continue;
    }
    if (at == link_in_len)
      break;
    long bytes = CommandBytes(link_in + at, link_in_len - at);
    if (bytes < 0) {
      DropFault("unknown command", link_in[at]);
      return;
    }
    if (link_in_len - at < (size_t)bytes)
      break;
    Apply(link_in + at);
    at += (size_t)bytes;
  }
  if (link_socket < 0)
    return;
  memmove(link_in, link_in + at, link_in_len - at);
  link_in_len -= at;
}

// Reads everything that has arrived.
static void Receive(void)
{
  while (link_socket >= 0) {
    ssize_t got = recv(link_socket, link_in + link_in_len, kInSize - link_in_len, 0);
    if (got == 0) {
      if (link_in_len > 0 || link_skip > 0)
        DropFault("connection closed in the middle of a command, bytes held:",
                  (long long)link_in_len);
      else
        Drop("the editor is lost");
      return;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return;
      if (errno == EINTR)
        continue;
      Drop(strerror(errno));
      return;
    }
    link_in_len += (size_t)got;
    ApplyReceived();
  }
}

// ---------------------------------------------------------------- public

int RocketStart(const char* host, int port, const RocketHooks* hooks)
{
  printf("--- NIMBORA ENGINE: RocketStart(\"%s:%d\")\n", host, port);
  RocketStop();
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = NULL;
  int error = getaddrinfo(host, NULL, &hints, &found);
  if (error != 0 || found == NULL) {
    printf("\tRocketStart() - cannot resolve \"%s\": %s\n", host,
           error != 0 ? gai_strerror(error) : "no address");
    return 0;
  }
  memcpy(&link_address, found->ai_addr, sizeof link_address);
  freeaddrinfo(found);
  link_address.sin_port = htons((uint16_t)port);

  snprintf(link_host, sizeof link_host, "%s", host);
  link_port = port;
  memset(&link_hooks, 0, sizeof link_hooks);
  if (hooks)
    link_hooks = *hooks;
  link_reported = false;
  link_state = LINK_WAITING;
  link_next_attempt = link_clock();   // the first attempt comes with the first step
  return 1;
}

// Reads the show after the editor's commands and tells the editor the whole row the
// show stands on whenever it is not the row last told or asked for: while the show
// plays, each row it enters; paused, a seek the editor did not ask for (the engine's
// own keys, a loop, a replaced soundtrack); and a row the editor asked for that the
// show could not take (past its end), which it is told back. One exception: just
// stopped by the editor outside the row the editor shows (the step that read the
// pause had moved the show on into a row not told yet), the show goes back into that
// row. Paused before any row was exchanged, it tells nothing: the editor speaks first.
static void FollowShow(void)
{
  if (link_hooks.now == NULL)
    return;
  bool playing = link_hooks.paused == NULL || !link_hooks.paused();
  double row = SyncRow(link_hooks.now());
  long long whole = row > 0.0 ? (long long)floor(row) : 0;
  if (!playing && link_show_playing && link_editor_paused && link_sent_row >= 0 && whole != link_sent_row &&
      link_hooks.seek) {
    link_hooks.seek(SyncRowStartMillis(link_sent_row));
  } else if (whole != link_sent_row && whole <= (long long)UINT32_MAX && (playing || link_sent_row >= 0)) {
    QueueCommand(ROCKET_SET_ROW, (uint32_t)whole);
    link_sent_row = whole;
  }
  link_show_playing = playing;
  link_editor_paused = false;
}

void RocketUpdate(void)
{
  if (link_state == LINK_OFF)
    return;
  if (link_state == LINK_WAITING && link_clock() >= link_next_attempt)
    Attempt();
  if (link_state == LINK_CONNECTING)
    CheckConnected();
  bool was_linked = link_state == LINK_LINKED;
  if (link_state == LINK_GREETING || link_state == LINK_LINKED)
    Receive();
  // After reading: a greeting that waited on a stalled frame loop is not late.
  if (link_state == LINK_GREETING && link_clock() - link_greeting_began >= kGreetingSeconds) {
    char why[64];
    snprintf(why, sizeof why, "no answer to the greeting within %.0f s", kGreetingSeconds);
    Drop(why);
  }
  if (link_state == LINK_LINKED) {
    AskForTracks();   // tracks a reloaded program has added
    if (was_linked)
      FollowShow();
  }
  Flush();
}

void RocketStop(void)
{
  CloseSocket();
  link_state = LINK_OFF;
}

int RocketLinked(void)
{
  return link_state == LINK_LINKED;
}
