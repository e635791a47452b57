// Reading the playlist file: lines into words (double quotes keep spaces), words into
// entries and their bindings. Every refusal names the line and what is wrong with it.
#include "isf/playlist_file.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The order must match the AUDIO_SOURCE_* enum: ReadBinding stores the index of the matching name
// as binding->audio.
const char* const audio_source_names[NUM_AUDIO_SOURCES] = {
  "level", "bass", "mid", "treble", "onset", "fft", "wave",
};

// SplitWords checks count against this before storing each word, so word[] never overflows.
#define MAX_WORDS (2 + 64 + 1)   // start, scene, the inputs of one scene file, and one too many

typedef struct {
  // This fits any line the parser passes in, which is at most PLAYLIST_MAX_LINE-1 characters.
  // Between two words there is always a blank, so a line's words plus one terminator each take at
  // most length+1 bytes.
  char text[PLAYLIST_MAX_LINE];  // the line's words, each terminated, one after another
  int  count;
  const char* word[MAX_WORDS];
} Words;

// A line of 0 leaves the reason without a line number; SplitWords and ReadBinding pass 0, and
// ParsePlaylistFile wraps their reason with the line. It always returns 0, so a refusal is a
// single return statement.
static int Refuse(char* why, size_t why_size, int line, const char* fmt, ...)
{
  char reason[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  if (line > 0)
    snprintf(why, why_size, "line %d: %s", line, reason);
  else
    snprintf(why, why_size, "%s", reason);
  return 0;
}

// Splits one line (without its end) into words: blanks separate them, a double-quoted
// part keeps its blanks and loses its quotes, '#' outside quotes ends the line. 1 done;
// 0 with the reason in why.
static int SplitWords(const char* line, size_t length, Words* words, char* why, size_t why_size)
{
  size_t out = 0;
  words->count = 0;
  size_t i = 0;
  while (i < length) {
    // '\r' counts as a blank, so lines that end in CR LF lose the carriage return.
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
      i++;
    if (i == length || line[i] == '#')
      break;
    if (words->count == MAX_WORDS)
      return Refuse(why, why_size, 0, "more than %d words", MAX_WORDS - 1);
    words->word[words->count++] = &words->text[out];
    bool quoted = false;
    // Inside quotes, blanks and '#' belong to the word: image:"gfx/my picture.png" becomes the one
    // word image:gfx/my picture.png.
    while (i < length && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#'))) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        // Words are NUL-terminated, so a NUL inside one would silently cut it short.
        if (line[i] == '\0')
          return Refuse(why, why_size, 0, "a NUL byte in the line");
        words->text[out++] = line[i];
      }
      i++;
    }
    // The line ended inside quotes.
    if (quoted)
      return Refuse(why, why_size, 0, "a double quote that is not closed");
    // A word written as "" becomes an empty word; the checks that read it later (ReadNumber,
    // ReadIndex, CopyName) refuse it.
    words->text[out++] = '\0';
  }
  return 1;
}

// A number written whole (no other characters), finite.
static bool ReadNumber(const char* text, double* value)
{
  // strtod on an empty string stops at its '\0', which would pass the whole-word test below.
  if (*text == '\0')
    return false;
  char* end = NULL;
  errno = 0;
  *value = strtod(text, &end);
  // strtod accepts "inf" and "nan", and isfinite refuses them. ERANGE refuses numbers too large or
  // too small for a double.
  return *end == '\0' && errno != ERANGE && isfinite(*value);
}

// A whole number 0..limit written whole.
static bool ReadIndex(const char* text, int limit, int* value)
{
  // A leading digit is required, so strtol's leading blanks and signs are refused: " 3", "+3" and
  // "-0" all fail.
  if (*text < '0' || *text > '9')
    return false;
  char* end = NULL;
  errno = 0;
  long n = strtol(text, &end, 10);
  // For example, slot "16" against a limit of 15 is refused.
  if (*end != '\0' || errno == ERANGE || n < 0 || n > limit)
    return false;
  *value = (int)n;
  return true;
}

static bool CopyName(char* to, const char* from)
{
  size_t length = strlen(from);
  // The terminator must fit as well, so at most PLAYLIST_MAX_NAME-1 characters are allowed. An
  // empty name is refused.
  if (length == 0 || length >= PLAYLIST_MAX_NAME)
    return false;
  memcpy(to, from, length + 1);
  return true;
}

// An image path under data/: relative, and never out of it through "..".
static bool InsideData(const char* path)
{
  // Each '/'-separated part is compared with ".." as a whole: "a/../b" is refused, while "a..b"
  // and "..x" pass.
  if (path[0] == '/')
    return false;
  const char* part = path;
  while (*part) {
    const char* slash = strchr(part, '/');
    size_t length = slash ? (size_t)(slash - part) : strlen(part);
    if (length == 2 && part[0] == '.' && part[1] == '.')
      return false;
    if (!slash)
      break;
    part = slash + 1;
  }
  return true;
}

// INPUT=SOURCE into *binding. 1 read, 0 refused (why holds the reason, without the line).
static int ReadBinding(const char* word, PlaylistBinding* binding, char* why, size_t why_size)
{
  // The first '=' ends the input's name; any later '=' belongs to the source.
  const char* equals = strchr(word, '=');
  if (equals == NULL)
    return Refuse(why, why_size, 0, "\"%s\" is no INPUT=SOURCE", word);
  size_t input_length = (size_t)(equals - word);
  if (input_length == 0 || input_length >= PLAYLIST_MAX_NAME)
    return Refuse(why, why_size, 0, "\"%s\": the input's name is %s", word, input_length ? "too long" : "missing");
  // Zeroing first leaves every field that this kind of source does not set at 0.
  memset(binding, 0, sizeof *binding);
  memcpy(binding->input, word, input_length);
  binding->input[input_length] = '\0';
  // A blank can only reach the name through quotes.
  for (const char* c = binding->input; *c; c++)
    if (*c == ' ' || *c == '\t')
      return Refuse(why, why_size, 0, "input \"%s\": a name has no blanks", binding->input);
  const char* source = equals + 1;
  // Every prefix branch below that reads value has a ':' in its prefix, so value is non-NULL
  // wherever it is used.
  const char* value = strchr(source, ':');
  value = value ? value + 1 : NULL;
  auto prefix = [&](const char* p) { return strncmp(source, p, strlen(p)) == 0; };

  // Only the exact word "ramp" matches; "ramp:x" falls through to the numbers branch and is
  // refused there.
  if (strcmp(source, "ramp") == 0) {
    binding->kind = SOURCE_RAMP;
  } else if (prefix("slot:")) {
    binding->kind = SOURCE_SLOT;
    if (!ReadIndex(value, 15, &binding->slot))
      return Refuse(why, why_size, 0, "input \"%s\": \"%s\" is no slot (0-15)", binding->input, value);
  } else if (prefix("track:")) {
    binding->kind = SOURCE_TRACK;
    if (!CopyName(binding->name, value))
      return Refuse(why, why_size, 0, "input \"%s\": track:%s is no track name", binding->input, value);
  } else if (prefix("audio:")) {
    binding->kind = SOURCE_AUDIO;
    binding->audio = -1;
    for (int a = 0; a < NUM_AUDIO_SOURCES; a++)
      if (strcmp(value, audio_source_names[a]) == 0)
        binding->audio = a;
    if (binding->audio < 0)
      return Refuse(why, why_size, 0,
                    "input \"%s\": audio:%s is none of level, bass, mid, treble, onset, fft, wave",
                    binding->input, value);
  } else if (prefix("scene:")) {
    binding->kind = SOURCE_SCENE;
    binding->scene = -1;
    // The built-in index is tried first, then a name. For scene:7, ReadIndex fails (7 > 4),
    // CopyName stores "7" and scene stays -1, so the check below refuses it.
    if (!ReadIndex(value, PLAYLIST_BUILT_IN - 1, &binding->scene) && !CopyName(binding->name, value))
      return Refuse(why, why_size, 0, "input \"%s\": scene:%s is no scene", binding->input, value);
    if (binding->scene < 0 && value[0] >= '0' && value[0] <= '9' && strspn(value, "0123456789") == strlen(value))
      return Refuse(why, why_size, 0, "input \"%s\": scene:%s: the built-in scenes are 0-4", binding->input, value);
  } else if (prefix("image:")) {
    binding->kind = SOURCE_IMAGE;
    if (!CopyName(binding->name, value))
      return Refuse(why, why_size, 0, "input \"%s\": image:%s is no path", binding->input, value);
    if (!InsideData(value))
      return Refuse(why, why_size, 0, "input \"%s\": image:%s: the path must stay under data/", binding->input,
                    value);
  } else {
    binding->kind = SOURCE_NUMBERS;
    char list[PLAYLIST_MAX_LINE];
    // strtok_r writes into its string and source is const, so it works on a copy.
    snprintf(list, sizeof list, "%s", source);
    char* save = NULL;
    int count = 0;
    // strtok_r skips empty fields, so "1,,2" would read as two numbers and "1," as one; this flag
    // catches doubled and trailing commas before the split.
    bool empty_part = list[0] == '\0' || list[strlen(list) - 1] == ',' || strstr(list, ",,") != NULL;
    for (char* part = strtok_r(list, ",", &save); part; part = strtok_r(NULL, ",", &save)) {
      double number;
      // A fifth part arrives with count already 4. The 3.0e38 bound keeps the cast to float
      // finite.
      if (count == 4 || !ReadNumber(part, &number) || fabs(number) > 3.0e38)
        return Refuse(why, why_size, 0, "input \"%s\": \"%s\" is no source (a number, up to four "
                      "numbers with commas, slot:, track:, audio:, scene:, image: or ramp)", binding->input, source);
      binding->numbers[count++] = (float)number;
    }
    if (count == 0 || empty_part)
      return Refuse(why, why_size, 0, "input \"%s\": \"%s\" is no source", binding->input, source);
    binding->count = count;
  }
  return 1;
}

static bool Blank(const Words* words)
{
  return words->count == 0;
}

int ParsePlaylistFile(const char* text, size_t bytes, PlaylistFile* file, char* why, size_t why_size)
{
  // Zeroing the file and then setting the default date means a file without a date line still has
  // one.
  memset(file, 0, sizeof *file);
  file->date[0] = PLAYLIST_DEFAULT_YEAR;
  file->date[1] = PLAYLIST_DEFAULT_MONTH;
  file->date[2] = PLAYLIST_DEFAULT_DAY;
  if (bytes > PLAYLIST_MAX_BYTES)
    return Refuse(why, why_size, 0, "the file is larger than %d bytes", PLAYLIST_MAX_BYTES);

  // The buffer is shared between calls, so two parses must not run at the same time.
  static Words words;              // large: kept out of the stack
  char reason[512];
  bool ended = false, dated = false;
  int end_line = 0;
  int line = 0;
  size_t at = 0;
  while (at < bytes) {
    line++;
    const char* start = text + at;
    // memchr is bounded by bytes because text need not be terminated.
    const char* newline = (const char*)memchr(start, '\n', bytes - at);
    size_t length = newline ? (size_t)(newline - start) : bytes - at;
    // A last line with no newline is still read; the +1 steps over the newline only when there is
    // one.
    at += length + (newline ? 1 : 0);
    // This check must come before SplitWords, whose text buffer relies on this limit.
    if (length >= PLAYLIST_MAX_LINE)
      return Refuse(why, why_size, line, "the line is longer than %d characters", PLAYLIST_MAX_LINE - 1);
    if (!SplitWords(start, length, &words, reason, sizeof reason))
      return Refuse(why, why_size, line, "%s", reason);
    if (Blank(&words))
      continue;
    const char* first = words.word[0];

    if (strcmp(first, "date") == 0) {
      int y, m, d;
      char rest;
      // %c catches anything after the day: then sscanf returns 4 and the line is refused. The day
      // is checked as 1..31 for every month.
      if (words.count != 2 || sscanf(words.word[1], "%4d-%2d-%2d%c", &y, &m, &d, &rest) != 3 || y < 1 ||
          m < 1 || m > 12 || d < 1 || d > 31)
        return Refuse(why, why_size, line, "the date is written \"date YYYY-MM-DD\"");
      if (dated)
        return Refuse(why, why_size, line, "a second date");
      dated = true;
      file->date[0] = y, file->date[1] = m, file->date[2] = d;
      continue;
    }

    double start_ms;
    // Any line that is not a date must start with a number.
    if (!ReadNumber(first, &start_ms) || start_ms < 0.0)
      return Refuse(why, why_size, line, "\"%s\" is no start time (ms, 0 or more)", first);
    // The date is handled above, so a date line may still follow the end; an entry may not.
    if (ended)
      return Refuse(why, why_size, line, "an entry after the end (line %d)", end_line);
    if (words.count < 2)
      return Refuse(why, why_size, line, "a start without a scene");
    // The first entry's previous is -1, so a start of 0 passes the "later" test below.
    const double previous = file->entry_count > 0 ? file->entries[file->entry_count - 1].start_ms : -1.0;
    // "N end" as the first line is let through here so that the check further down names the real
    // fault: an end before any entry.
    if (file->entry_count == 0 && start_ms != 0.0 && strcmp(words.word[1], "end") != 0)
      return Refuse(why, why_size, line, "the first entry must start at 0, not %s", first);
    // This also requires the end to be later than the last start.
    if (!(start_ms > previous))
      return Refuse(why, why_size, line, "%s is not later than the entry before (%.0f ms)", first, previous);

    if (strcmp(words.word[1], "end") == 0) {
      if (words.count > 2)
        return Refuse(why, why_size, line, "the end takes nothing after \"end\"");
      if (file->entry_count == 0)
        return Refuse(why, why_size, line, "the end comes before any entry");
      ended = true;
      end_line = line;
      file->end_ms = start_ms;
      continue;
    }

    if (file->entry_count == PLAYLIST_MAX_ENTRIES)
      return Refuse(why, why_size, line, "the playlist holds %d entries at most", PLAYLIST_MAX_ENTRIES);
    PlaylistFileEntry* entry = &file->entries[file->entry_count];
    entry->start_ms = start_ms;
    entry->line = line;
    entry->scene = -1;
    const char* scene = words.word[1];
    // ReadIndex does not write on failure; scene is set to -1 again so that every name path leaves
    // it at -1.
    if (!ReadIndex(scene, PLAYLIST_BUILT_IN - 1, &entry->scene)) {
      entry->scene = -1;
      // Names made only of digits are refused, so "5" or "12" never reach data/scenes/.
      if (strspn(scene, "0123456789") == strlen(scene))
        return Refuse(why, why_size, line, "scene %s: the built-in scenes are 0-4", scene);
      if (!CopyName(entry->name, scene))
        return Refuse(why, why_size, line, "the scene's name is longer than %d characters", PLAYLIST_MAX_NAME - 1);
      // A scene is only a base name, so it cannot point outside data/scenes/.
      if (strchr(scene, '/') != NULL || strcmp(scene, ".") == 0 || strcmp(scene, "..") == 0)
        return Refuse(why, why_size, line, "\"%s\": a scene is named by its file's base name in data/scenes/", scene);
    }
    // An entry's bindings are stored one after another in file->bindings, starting at the current
    // count.
    entry->first_binding = file->binding_count;
    for (int w = 2; w < words.count; w++) {
      // A built-in scene refuses its first INPUT=SOURCE word.
      if (entry->scene >= 0)
        return Refuse(why, why_size, line, "scene %d is built in: it has no inputs to bind (\"%s\")", entry->scene,
                      words.word[w]);
      if (file->binding_count == PLAYLIST_MAX_BINDINGS)
        return Refuse(why, why_size, line, "the playlist holds %d bindings at most", PLAYLIST_MAX_BINDINGS);
      PlaylistBinding* binding = &file->bindings[file->binding_count];
      if (!ReadBinding(words.word[w], binding, reason, sizeof reason))
        return Refuse(why, why_size, line, "%s", reason);
      // Only this entry's bindings are searched: the same input may be bound again in a later
      // entry.
      for (int b = entry->first_binding; b < file->binding_count; b++)
        if (strcmp(file->bindings[b].input, binding->input) == 0)
          return Refuse(why, why_size, line, "input \"%s\" is bound twice", binding->input);
      // The count grows only after the binding has passed every check.
      binding->line = line;
      file->binding_count++;
    }
    entry->binding_count = file->binding_count - entry->first_binding;
    file->entry_count++;
  }
  // An empty playlist has no line to name, so the reason is given without one.
  if (file->entry_count == 0)
    return Refuse(why, why_size, 0, "no entries: a playlist names at least one scene, then \"END_MS end\"");
  // line holds the number of the last line read, which may be blank or a comment.
  if (!ended)
    return Refuse(why, why_size, line, "no end: the last line is \"END_MS end\"");
  return 1;
}
