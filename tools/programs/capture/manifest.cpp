// nimbora-capture: manifests. A chunk and a state pass each leave one, written last and
// under a temporary name until whole: what options drew it, with what data and engine
// build, on which GL renderer. Joins and chunks compare them. Also the hashes: SHA-256,
// the same sums sha256sum prints.
#include "capture.h"
#include "scenes/scenes.h"

#include <GL/glew.h>
#include <dirent.h>
#include <errno.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// ---------------------------------------------------------------- manifests

bool ReadManifest(const std::string& path, Manifest* manifest, std::string* why)
{
  // Any lines already in the manifest stay as they were when the file cannot be opened; only `why`
  // is set, with the system's message.
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    *why = strerror(errno);
    return false;
  }
  // The path is set and the old lines are dropped before reading starts, so a read error returns
  // false with the lines read so far still in place.
  manifest->path = path;
  manifest->lines.clear();
  // A line longer than 4095 characters comes back from fgets in pieces, and each piece becomes an
  // entry of its own.
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    // Both '\n' and '\r' are stripped, so a manifest saved with CRLF endings gives the same lines
    // as one with LF endings.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
      line[--n] = '\0';
    manifest->lines.push_back(line);
  }
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    *why = "read error";
    return false;
  }
  return true;
}

// The first line that starts with the key and then a space gives the rest of the line. For
// example, key "data" on "data 3f9c..." gives "3f9c...". A line "database x" does not match,
// because the next character is 'b', not a space. A bare "data" line does not match either. A
// missing key gives "", the same as a key with nothing after its space.
std::string ManifestValue(const Manifest& manifest, const char* key)
{
  size_t n = strlen(key);
  for (const std::string& line : manifest.lines)
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ' ')
      return line.substr(n + 1);
  return "";
}

void WriteFileWhole(const std::string& path, const std::string& text)
{
  SetTempPath(TempPathFor(path));         // removed by the exit handler unless published
  // If this fopen or the write below fails, Fail exits while the temporary name is still the one
  // registered, so the final path never sees a partial file.
  FILE* f = fopen(temp_path, "w");
  if (!f)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even when fwrite fell short, because it is evaluated before `&& ok`. The file is
  // therefore closed before any Fail, and a failed flush at close also counts as a failure.
  ok = fclose(f) == 0 && ok;
  if (!ok)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));
  // Publish is reached only after every byte has been written and the file has closed cleanly.
  Publish(path);
}

// Finds "key=" at the start of the options or right after a space, and returns the text up to the
// next space. For example, "size=640x360 fps=30" with key "fps" gives "30". With key "s", the
// pattern is "s=", which matches neither "size=" nor a "fps=" field, so the result is "". A key
// that is absent gives "".
std::string OptionValue(const std::string& options, const char* key)
{
  std::string pattern = std::string(key) + "=";
  size_t at = 0;
  while ((at = options.find(pattern, at)) != std::string::npos) {
    if (at == 0 || options[at - 1] == ' ') {
      size_t from = at + pattern.size();
      size_t space = options.find(' ', from);
      return options.substr(from, space == std::string::npos ? std::string::npos : space - from);
    }
    // A match inside another field, such as "xfps=", is stepped over, and the search goes on after
    // it.
    at += pattern.size();
  }
  return "";
}

// ---------------------------------------------------------------- hashes

static std::string Hex(const unsigned char* digest, unsigned int n)
{
  // Lowercase hex, two digits per byte with the high nibble first. This is the form sha256sum
  // prints, so the sums can be compared as text.
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; i++) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string FileSha256(const std::string& path)
{
  // No error is returned: a file that cannot be opened, a context that cannot be set up, or a read
  // error each ends the program through Fail.
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    Fail("cannot read %s: %s", path.c_str(), strerror(errno));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context || EVP_DigestInit_ex(context, EVP_sha256(), NULL) != 1)
    Fail("FileSha256: no SHA-256 from OpenSSL");
  // The file is read in 64 KiB blocks, so files of any size are hashed without being held in
  // memory.
  unsigned char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    EVP_DigestUpdate(context, buffer, n);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed)
    Fail("cannot read %s: read error", path.c_str());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // For SHA-256 the size comes back as 32 bytes, which gives 64 hex digits.
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return Hex(digest, size);
}

std::string BytesSha256(const void* bytes, size_t size)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes, size, digest, &n, EVP_sha256(), NULL) != 1)
    Fail("BytesSha256: no SHA-256 from OpenSSL");
  return Hex(digest, n);
}

static std::string TextSha256(const std::string& text)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), NULL) != 1)
    Fail("TextSha256: no SHA-256 from OpenSSL");
  return Hex(digest, size);
}

// Every regular file under dir (through links, as the engine opens them), by path.
static void ListFiles(const std::string& dir, std::vector<std::string>* files)
{
  // stat (not lstat) follows links, so linked files and folders are listed at their link's path.
  // Entries that are neither folders nor regular files, such as fifos and sockets, are left out.
  // readdir gives no particular order, so callers sort.
  DIR* d = opendir(dir.c_str());
  if (!d)
    Fail("cannot read the folder %s: %s", dir.c_str(), strerror(errno));
  struct dirent* entry;
  while ((entry = readdir(d)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
      continue;                         // a dangling link: nothing the engine could read
    if (S_ISDIR(st.st_mode))
      ListFiles(path, files);
    else if (S_ISREG(st.st_mode))
      files->push_back(path);
  }
  closedir(d);
}

std::string DataTreeHash(void)
{
  // The sum of the list that `sha256sum` prints for the files sorted by name, so that
  // find -L data -type f | LC_ALL=C sort | xargs sha256sum | sha256sum gives it too.
  // Summed once per run: the data is read at start-up and not again.
  static std::string sum;
  // The sum is always 64 hex digits, even for an empty tree, so an empty `sum` only means it has
  // not been computed yet.
  if (!sum.empty())
    return sum;
  std::vector<std::string> files;
  ListFiles("data", &files);
  // std::sort compares bytes, as sort does under LC_ALL=C. Any other order would change the list
  // and therefore the sum.
  std::sort(files.begin(), files.end());
  std::string list;
  for (const std::string& path : files)
    list += FileSha256(path) + "  " + path + "\n";
  sum = TextSha256(list);
  return sum;
}

std::string EngineHash(void)
{
  static std::string sum;
  // /proc/self/exe is the running binary, so this sum identifies the exact engine build that drew
  // the frames.
  if (sum.empty())
    sum = FileSha256("/proc/self/exe");
  return sum;
}

std::string RendererName(void)
{
  // glGetString needs a current GL context; a null result is shown as "?" rather than
  // dereferenced.
  const char* renderer = (const char*)glGetString(GL_RENDERER);
  const char* version = (const char*)glGetString(GL_VERSION);
  return std::string(renderer ? renderer : "?") + " / " + (version ? version : "?");
}

// ---------------------------------------------------------------- chunk manifests

static std::string DirOf(const std::string& path)
{
  // "out/a.mp4" gives "out", "a.mp4" gives ".", and "/a.mp4" gives "/".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string BaseOf(const std::string& path)
{
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChunkManifestPath(void)
{
  // ParseOptions only sets OUTPUT_MP4 for a path ending in ".mp4", so the last dot is the
  // extension's. For example, "out/show.mp4" gives "out/show.manifest".
  if (opt_kind == OUTPUT_MP4) {
    size_t dot = opt_output.rfind('.');
    return opt_output.substr(0, dot) + ".manifest";
  }
  char name[64];
  // Picture chunks are named by their frame range in the output's folder. For example, --frames
  // 0:300 with -o out/f.png gives "out/chunk_0_300.manifest".
  snprintf(name, sizeof name, "/chunk_%ld_%ld.manifest", range_first, range_end);
  return DirOf(opt_output) + name;
}

void WriteChunkManifest(DrawStart start)
{
  char line[512];
  std::string text = "nimbora-capture chunk 1\n";
  // "frames" is this chunk's range; "grid" is frame_count, the frame count of the whole run, which
  // all chunks of one run share.
  snprintf(line, sizeof line, "frames %ld %ld\ngrid %ld\n", range_first, range_end, frame_count);
  text += line;
  text += "options " + PictureOptions() + "\n";
  if (opt_kind == OUTPUT_MP4) {
    snprintf(line, sizeof line, "encoder libx264 preset=%s crf=%d pix_fmt=yuv420p closed-gop "
             "video-only\n", opt_preset.c_str(), opt_crf);
    text += line;
    struct stat st;
    // The video must already be written and closed. Its size and SHA-256 are taken from the
    // finished file, and the manifest is written after it.
    if (stat(opt_output.c_str(), &st) != 0)
      Fail("cannot read %s: %s", opt_output.c_str(), strerror(errno));
    snprintf(line, sizeof line, "output %s %lld ", BaseOf(opt_output).c_str(),
             (long long)st.st_size);
    text += line + FileSha256(opt_output) + "\n";   // the join checks the bytes it copies
  } else {
    text += "encoder png\n";
    // Only the first picture's name is recorded; the "..." stands for the ones that follow it
    // under the same numbering.
    text += "output " + BaseOf(FramePath(range_first)) + " ...\n";
  }
  snprintf(line, sizeof line, "drawn-from %ld load %s\n", start.frame, BufferList(start.loads).c_str());
  text += line;
  text += "data " + DataTreeHash() + "\n";
  text += "engine " + EngineHash() + "\n";
  text += "renderer " + RendererName() + "\n";
  // This line appears only when state_renderer is non-empty, so a chunk drawn without one has no
  // such line at all.
  if (!state_renderer.empty())
    text += "state-renderer " + state_renderer + "\n";
  // The manifest goes last, so a manifest at the final path means the output it describes is
  // complete.
  WriteFileWhole(ChunkManifestPath(), text);
}
