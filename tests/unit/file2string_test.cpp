// Reading a shader source file as text: every byte arrives except one final line
// feed, the size line tells the file's size, and unreadable files say so on stderr.
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

// One row of the table: a label for the case, the exact bytes written to disk, and the text
// File2String is expected to hand back.
struct TextCase {
  const char* what;
  std::string file;   // bytes on disk
  std::string text;   // what File2String returns
};

// Each row probes the end of the file. For "a\n\n", three bytes are on disk and the text is "a\n",
// because only one line feed goes. A zero byte written in the middle cuts the text there, while
// the size line still counts all six bytes.
static const TextCase kTextCases[] = {
  {"two lines, each ending in a newline", "line one\nline two\n", "line one\nline two"},
  {"last line without a newline keeps its last character", "line one\nline two", "line one\nline two"},
  {"only one final newline goes", "a\n\n", "a\n"},
  {"a lone newline gives an empty text", "\n", ""},
  {"an empty file gives an empty text", "", ""},
  {"a carriage return before the final newline stays", "a\r\n", "a\r"},
  {"a single character without newline", "x", "x"},
  {"a zero byte inside the file ends the C string there", std::string("ab\0cd\n", 6), "ab"},
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class File2StringText : public testing::TestWithParam<TextCase> {};

static std::string WriteTempFile(const std::string& bytes)
{
  // mkstemp rewrites the six X's in place, so the array must be writable and afterwards holds the
  // real name.
  char path[] = "/tmp/file2string_XXXXXX";
  int fd = mkstemp(path);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_GE(fd, 0);
  EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
  close(fd);
  return path;
}

TEST_P(File2StringText, KeepsEveryByteButOneFinalNewline)
{
  const TextCase& c = GetParam();
  std::string path = WriteTempFile(c.file);

  // File2String prints its size line on stdout, so capture must start before the call.
  testing::internal::CaptureStdout();
  char* text = File2String(path.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  // Removed before any ASSERT, so a failing case does not leave its file in /tmp.
  unlink(path.c_str());

  ASSERT_NE(nullptr, text);
  EXPECT_EQ(c.text, std::string(text));
  free(text);
  // The size is that of the bytes on disk, not of the text. For example, "line one\nline two\n"
  // reports 18 while the text has 17 characters.
  EXPECT_EQ("\tshader source file \"" + path + "\" is " + std::to_string(c.file.size()) +
                " bytes long\n",
            out);
}

INSTANTIATE_TEST_SUITE_P(Files, File2StringText, testing::ValuesIn(kTextCases));

TEST(File2String, MissingFileGivesNoTextAndOneErrorLine)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  char* text = File2String("/nonexistent/dir/shader.vs");
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(nullptr, text);
  EXPECT_EQ("\terror, can't open file '/nonexistent/dir/shader.vs' for reading\n", err);
  // A failed open prints no size line.
  EXPECT_EQ("", out);
}

TEST(File2String, DirectoryCannotBeReadAsText)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // /tmp exists, but read as a directory it gives the same error line as a missing file.
  char* text = File2String("/tmp");
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(nullptr, text);
  EXPECT_EQ("\terror, can't open file '/tmp' for reading\n", err);
}

}  // namespace
