// nimbora-sync: the plot's picture: pixels, filled rectangles, text in a 5x7 font, and
// the PNG file.
#include "sync_tool.h"
#include "sync/sync.h"

#include "tools/common/font5x7.h"
#include "engine/output_file.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int plot_lanes = NUM_SLOTS;   // slot lanes, then one per sync track
int plot_height = kLanesTop + NUM_SLOTS * kLaneHeight + kAxisHeight;

void Put(Picture* pic, int x, int y, Color c)
{
  if (x < 0 || x >= kWidth || y < 0 || y >= plot_height)
    return;
  unsigned char* p = &pic->rgb[((size_t)y * kWidth + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

void FillRect(Picture* pic, int x0, int y0, int x1, int y1, Color c)
{
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++)
      Put(pic, x, y, c);
}

// Text in the tools' 5x7 font. Characters it lacks draw as a box. Letters with a
// descender are drawn two rows lower.
static const int  kGlyphAdvance = 6;   // 5 columns and a blank one, times the scale
static const char kDescenders[] = "gpqy";

static const Glyph* FindGlyph(char c)
{
  for (const Glyph& g : kFont)
    if (g.c == c)
      return &g;
  return NULL;
}

int TextWidth(const std::string& text, int scale)
{
  return (int)text.size() * kGlyphAdvance * scale;
}

// Draws text with its top left corner at (x, y).
void DrawText(Picture* pic, int x, int y, const std::string& text, int scale, Color c)
{
  for (char ch : text) {
    const Glyph* g = FindGlyph(ch);
    int top = y + (ch != '\0' && strchr(kDescenders, ch) != NULL ? 2 * scale : 0);
    for (int row = 0; row < kFontHeight; row++)
      for (int col = 0; col < kFontWidth; col++) {
        bool ink = g != NULL ? g->rows[row][col] == '#'
                             : (row == 0 || row == kFontHeight - 1 || col == 0 ||
                                col == kFontWidth - 1);
        if (ink)
          FillRect(pic, x + col * scale, top + row * scale, x + col * scale + scale - 1,
                   top + row * scale + scale - 1, c);
      }
    x += kGlyphAdvance * scale;
  }
}

int WritePng(const char* path, const Picture* pic, const char* const* inputs, int input_count)
{
  char target[kOutputPathSize], temp[kOutputPathSize + 8], why[kOutputPathSize + 64];
  if (!OutputTarget(path, inputs, input_count, target, sizeof target, why, sizeof why)) {
    fprintf(stderr, "nimbora-sync: cannot write \"%s\": %s\n", path, why);
    return 0;
  }
  snprintf(temp, sizeof temp, "%s.new", target);   // written whole, then renamed
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = plot_height;
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  if (!png_image_write_to_file(&image, temp, 0, pic->rgb.data(), kWidth * 3, NULL)) {
    fprintf(stderr, "nimbora-sync: cannot write \"%s\": %s\n", path,
            errno != 0 ? strerror(errno) : image.message);
    unlink(temp);
    return 0;
  }
  if (!ReplaceOutput(temp, path, inputs, input_count, why, sizeof why)) {
    fprintf(stderr, "nimbora-sync: cannot write \"%s\": %s\n", path, why);
    return 0;
  }
  return 1;
}
