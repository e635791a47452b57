// Outputs replaced whole (engine/output_file.h): what a rename may replace and what it
// must not, on real files, links, a FIFO and /dev/null.
#include "engine/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class OutputFile : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override
  {
    char name[] = "/tmp/nimbora-output-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& text) const
  {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const
  {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// The layout each case starts from: in.mp3 (an input), old.mid (a regular file), and
// what the case adds, made by a shell command in the folder.
struct Case {
  const char* what;
  const char* make;      // shell command run in the folder
  const char* output;    // the name written, in the folder ("/dev/null": as is)
  const char* target;    // the file replaced, in the folder; NULL: refused
  const char* why;       // the reason given when refused (its start)
};

static const Case kCases[] = {
  {"a new name", "true", "new.mid", "new.mid", NULL},
  {"a regular file", "true", "old.mid", "old.mid", NULL},
  {"a link to a regular file: the file, the link stays", "ln -s old.mid link.mid", "link.mid",
   "old.mid", NULL},
  {"a link to a link to a file", "ln -s old.mid a.mid && ln -s a.mid b.mid", "b.mid", "old.mid", NULL},
  {"a link into another folder, relative", "mkdir sub && echo x > sub/f.mid && ln -s f.mid sub/l.mid",
   "sub/l.mid", "sub/f.mid", NULL},
  {"a folder", "mkdir folder.mid", "folder.mid", NULL, "Is a directory"},
  {"a link to a folder", "mkdir folder && ln -s folder l.mid", "l.mid", NULL, "Is a directory"},
  {"a FIFO", "mkfifo pipe.mid", "pipe.mid", NULL, "it is a device or other special file"},
  {"a device", "true", "/dev/null", NULL, "it is a device or other special file"},
  {"a link to a device", "ln -s /dev/null null.mid", "null.mid", NULL,
   "it is a device or other special file"},
  {"a link to nothing", "ln -s gone.mid dangling.mid", "dangling.mid", NULL, "it is a link to nothing"},
  {"a loop of links", "ln -s b.mid a.mid && ln -s a.mid b.mid", "a.mid", NULL, "it is a loop of links"},
  {"the input itself", "true", "in.mp3", NULL, "it is the input "},
  {"a link to the input", "ln -s in.mp3 out.mid", "out.mid", NULL, "it is the input "},
  {"a hard link to the input", "ln in.mp3 out.mid", "out.mid", NULL, "it is the input "},
};

class OutputFileCases : public OutputFile, public testing::WithParamInterface<Case> {};

TEST_P(OutputFileCases, ReplacesOnlyARegularFileOrANewName)
{
  const Case& c = GetParam();
  Write("in.mp3", "music");
  Write("old.mid", "old");
  ASSERT_EQ(system(("cd '" + dir + "' && " + c.make).c_str()), 0);
  const std::string output = c.output[0] == '/' ? c.output : Path(c.output);
  const std::string input = Path("in.mp3");
  const char* inputs[] = {input.c_str(), NULL};   // a missing input is skipped

  char target[kOutputPathSize], why[256] = "";
  int ok = OutputTarget(output.c_str(), inputs, 2, target, sizeof target, why, sizeof why);
  ASSERT_EQ(ok, c.target != NULL) << why;
  if (c.target)
    EXPECT_STREQ(target, Path(c.target).c_str());
  else
    EXPECT_EQ(std::string(why).rfind(c.why, 0), 0u) << why;

  // The rename: the new bytes land in the target, or nothing changes and the temporary
  // file is gone.
  struct stat before;
  const bool existed = lstat(output.c_str(), &before) == 0;
  Write("temp", "new");
  ok = ReplaceOutput(Path("temp").c_str(), output.c_str(), inputs, 2, why, sizeof why);
  ASSERT_EQ(ok, c.target != NULL) << why;
  EXPECT_NE(access(Path("temp").c_str(), F_OK), 0) << "the temporary file stayed";
  EXPECT_EQ(Read("in.mp3"), "music");
  struct stat after;
  if (c.target) {
    EXPECT_EQ(Read(c.target), "new");
    if (existed && S_ISLNK(before.st_mode)) {
      EXPECT_TRUE(lstat(output.c_str(), &after) == 0 && S_ISLNK(after.st_mode)) << "the link went";
    }
  } else if (existed) {
    ASSERT_EQ(lstat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "what stood at the name was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFileCases, testing::ValuesIn(kCases));

}  // namespace
