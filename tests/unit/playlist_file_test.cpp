// The playlist file's reader: what a good file gives, and the line and reason each kind
// of mistake is refused with.
#include "isf/playlist_file.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Every test parses into this one shared PlaylistFile, so each Parse overwrites what the test
// before left, and a test reads the fields only after its own Parse.
PlaylistFile file;   // large: not on the stack

// Hands the parser the text's bytes with their size, so a NUL inside the text reaches it, and
// copies the reason into *why; returns the parser's answer, 1 for accepted, 0 for refused.
int Parse(const std::string& text, std::string* why)
{
  // The reason starts empty, so an accepted text leaves *why as "".
  char reason[512] = "";
  int ok = ParsePlaylistFile(text.data(), text.size(), &file, reason, sizeof reason);
  *why = reason;
  return ok;
}

TEST(PlaylistFile, ReadsEntriesBindingsAndTheEnd)
{
  std::string why;
  ASSERT_EQ(Parse("# the show, my way\n"
                  "\n"
                  "0 \"my tunnel\" speed=0.25 tint=1,0.5,0   # a comment after\n"
                  "  5000\t1\n"
                  "9000.5 fade startImage=scene:1 endImage=scene:tunnel progress=ramp\n"
                  "12000 glow amount=slot:3 pulse=track:camera:x level=audio:bass spectrum=audio:fft\n"
                  "13000 pic image=image:\"gfx/my picture.png\" wave=audio:wave\n"
                  "date 2027-05-01\n"
                  "20000 end\n",
                  &why),
            1)
      << why;
  ASSERT_EQ(file.entry_count, 5);
  EXPECT_EQ(file.end_ms, 20000.0);
  EXPECT_EQ(file.date[0], 2027);
  EXPECT_EQ(file.date[1], 5);
  EXPECT_EQ(file.date[2], 1);

  const PlaylistFileEntry& tunnel = file.entries[0];
  // A quoted name gives scene -1 with the name kept; a number such as the 1 in "5000\t1" (a tab
  // separates too) gives that built-in scene.
  EXPECT_EQ(tunnel.scene, -1);
  EXPECT_STREQ(tunnel.name, "my tunnel");
  EXPECT_EQ(tunnel.line, 3);
  ASSERT_EQ(tunnel.binding_count, 2);
  // An entry's bindings sit together in file.bindings, binding_count of them from first_binding,
  // in the order written: tint is first_binding + 1.
  const PlaylistBinding& speed = file.bindings[tunnel.first_binding];
  EXPECT_STREQ(speed.input, "speed");
  EXPECT_EQ(speed.kind, SOURCE_NUMBERS);
  EXPECT_EQ(speed.count, 1);
  EXPECT_FLOAT_EQ(speed.numbers[0], 0.25f);
  const PlaylistBinding& tint = file.bindings[tunnel.first_binding + 1];
  // "1,0.5,0" gives count 3 with the numbers in order, so numbers[1] is 0.5.
  EXPECT_EQ(tint.count, 3);
  EXPECT_FLOAT_EQ(tint.numbers[1], 0.5f);

  EXPECT_EQ(file.entries[1].scene, 1);
  EXPECT_EQ(file.entries[1].binding_count, 0);
  EXPECT_EQ(file.entries[2].start_ms, 9000.5);

  const PlaylistBinding* fade = &file.bindings[file.entries[2].first_binding];
  EXPECT_EQ(fade[0].kind, SOURCE_SCENE);
  EXPECT_EQ(fade[0].scene, 1);
  EXPECT_EQ(fade[1].kind, SOURCE_SCENE);
  // scene:1 gives the scene's number; scene:tunnel gives -1 with the name, as an entry's quoted
  // name does.
  EXPECT_EQ(fade[1].scene, -1);
  EXPECT_STREQ(fade[1].name, "tunnel");
  EXPECT_EQ(fade[2].kind, SOURCE_RAMP);

  const PlaylistBinding* glow = &file.bindings[file.entries[3].first_binding];
  EXPECT_EQ(glow[0].kind, SOURCE_SLOT);
  EXPECT_EQ(glow[0].slot, 3);
  EXPECT_EQ(glow[1].kind, SOURCE_TRACK);
  EXPECT_STREQ(glow[1].name, "camera:x");           // everything after the first colon
  EXPECT_EQ(glow[2].kind, SOURCE_AUDIO);
  EXPECT_EQ(glow[2].audio, AUDIO_SOURCE_BASS);
  EXPECT_EQ(glow[3].audio, AUDIO_SOURCE_FFT);

  const PlaylistBinding* pic = &file.bindings[file.entries[4].first_binding];
  EXPECT_EQ(pic[0].kind, SOURCE_IMAGE);
  EXPECT_STREQ(pic[0].name, "gfx/my picture.png");
  EXPECT_EQ(pic[1].audio, AUDIO_SOURCE_WAVE);
}

TEST(PlaylistFile, WithoutADateTheBuiltInOne)
{
  std::string why;
  ASSERT_EQ(Parse("0 0\n100 end", &why), 1) << why;   // no newline at the end is fine
  // With no date line the year is PLAYLIST_DEFAULT_YEAR; scene 0 shows "0" is read as the built-in
  // scene, not a name.
  EXPECT_EQ(file.date[0], PLAYLIST_DEFAULT_YEAR);
  EXPECT_EQ(file.entries[0].scene, 0);
}

// The reason is compared whole, with ==, so any change to a message's wording breaks its case.
struct BadCase {
  const char* text;
  const char* why;   // the whole reason
};

static const BadCase kBad[] = {
  {"", "no entries: a playlist names at least one scene, then \"END_MS end\""},
  {"# nothing\n\n", "no entries: a playlist names at least one scene, then \"END_MS end\""},
  {"0 0\n", "line 1: no end: the last line is \"END_MS end\""},
  {"0 0\n100 end\n200 1\n", "line 3: an entry after the end (line 2)"},
  {"100 0\n200 end\n", "line 1: the first entry must start at 0, not 100"},
  {"0 0\n0 1\n200 end\n", "line 2: 0 is not later than the entry before (0 ms)"},
  {"0 0\n50 1\n40 end\n", "line 3: 40 is not later than the entry before (50 ms)"},
  {"-5 0\n", "line 1: \"-5\" is no start time (ms, 0 or more)"},
  {"abc 0\n", "line 1: \"abc\" is no start time (ms, 0 or more)"},
  {"1e999 0\n", "line 1: \"1e999\" is no start time (ms, 0 or more)"},
  {"0\n", "line 1: a start without a scene"},
  {"0 7\n100 end\n", "line 1: scene 7: the built-in scenes are 0-4"},
  {"0 1 speed=2\n100 end\n", "line 1: scene 1 is built in: it has no inputs to bind (\"speed=2\")"},
  {"0 fx speed\n100 end\n", "line 1: \"speed\" is no INPUT=SOURCE"},
  {"0 fx =2\n100 end\n", "line 1: \"=2\": the input's name is missing"},
  {"0 fx a=1 a=2\n100 end\n", "line 1: input \"a\" is bound twice"},
  {"0 fx a=slot:16\n100 end\n", "line 1: input \"a\": \"16\" is no slot (0-15)"},
  {"0 fx a=audio:loud\n100 end\n",
   "line 1: input \"a\": audio:loud is none of level, bass, mid, treble, onset, fft, wave"},
  {"0 fx a=scene:9\n100 end\n", "line 1: input \"a\": scene:9: the built-in scenes are 0-4"},
  {"0 fx a=image:../secret.png\n100 end\n", "line 1: input \"a\": image:../secret.png: the path must stay under data/"},
  {"0 fx a=image:/etc/passwd\n100 end\n", "line 1: input \"a\": image:/etc/passwd: the path must stay under data/"},
  {"0 fx a=1,2,3,4,5\n100 end\n", "line 1: input \"a\": \"1,2,3,4,5\" is no source (a number, up to four numbers "
                                 "with commas, slot:, track:, audio:, scene:, image: or ramp)"},
  {"0 fx a=1,,2\n100 end\n", "line 1: input \"a\": \"1,,2\" is no source"},
  {"0 fx a=fast\n100 end\n", "line 1: input \"a\": \"fast\" is no source (a number, up to four numbers with commas, "
                             "slot:, track:, audio:, scene:, image: or ramp)"},
  {"0 \"my fx\n100 end\n", "line 1: a double quote that is not closed"},
  {"0 ../fx\n100 end\n", "line 1: \"../fx\": a scene is named by its file's base name in data/scenes/"},
  {"0 0\n100 end now\n", "line 2: the end takes nothing after \"end\""},
  {"0 0\ndate 2027-13-01\n100 end\n", "line 2: the date is written \"date YYYY-MM-DD\""},
  {"0 0\ndate 2027-01-01\ndate 2027-01-02\n100 end\n", "line 3: a second date"},
};

TEST(PlaylistFile, RefusesWithTheLineAndTheReason)
{
  // EXPECT lets every case run even after one fails, and the trace prints the text of the case
  // that failed.
  for (const BadCase& c : kBad) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_EQ(Parse(c.text, &why), 0);
    EXPECT_EQ(why, c.why);
  }
}

// Sizes past the tables are refused by name, never written past.
TEST(PlaylistFile, RefusesPastItsTables)
{
  std::string text, why;
  for (int i = 0; i <= PLAYLIST_MAX_ENTRIES; i++)
    text += std::to_string(i * 10) + " 0\n";
  text += "100000 end\n";
  EXPECT_EQ(Parse(text, &why), 0);
  EXPECT_EQ(why, "line 257: the playlist holds 256 entries at most");

  // 200 characters is past the 127 a scene's name may hold.
  EXPECT_EQ(Parse("0 " + std::string(200, 'x') + "\n100 end\n", &why), 0);
  EXPECT_EQ(why, "line 1: the scene's name is longer than 127 characters");

  // A line of exactly PLAYLIST_MAX_LINE characters, newline not counted, is already refused as too
  // long.
  EXPECT_EQ(Parse(std::string(PLAYLIST_MAX_LINE, ' ') + "\n", &why), 0);
  EXPECT_EQ(why, "line 1: the line is longer than 4095 characters");

  // The length 9 must be given, because a string built from a C string would stop at the NUL and
  // the parser would never see it.
  std::string nul("0 0\n1\0 1\n", 9);
  EXPECT_EQ(Parse(nul, &why), 0);
  EXPECT_EQ(why, "line 2: a NUL byte in the line");
}

}  // namespace
