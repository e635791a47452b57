// ISF headers into descriptions: the quirks real files carry, version 1 names, the
// limits and hostile headers (each refused with a reason naming what, never a crash,
// a hang or a large allocation), and the size expressions of the passes.
#include "isf/isf.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

namespace {

// Signature of a row's check. The captureless lambdas in the table are turned into this pointer
// type by their leading unary plus, and a check runs only after the header was read.
typedef void (*Check)(const IsfDesc& d);

// One table row: the whole file text given to IsfParseHeader, and then either the exact refusal
// text expected or a check to run on the description it filled.
struct HeaderCase {
  const char* name;
  const char* text;     // the whole file
  const char* reason;   // NULL: read; else the reason, whole
  Check       check;    // what the description holds (when read)
};

// Shorthand for the i-th input in header order, counting from 0. The refusal texts count inputs
// and passes from 1.
const IsfInput& In(const IsfDesc& d, int i) { return d.inputs[i]; }

// Rows whose reason is NULL must read and pass their check. The others must be refused, with the
// reason compared whole, so any rewording of a message breaks its row here.
const HeaderCase kHeaders[] = {
  // ------------------------------------------------------------ quirks and defaults
  {"BoolDefaultsAsNumbersAndWords",
   "/*{\"INPUTS\": [{\"NAME\": \"a\", \"TYPE\": \"bool\", \"DEFAULT\": 0.0},"
   "{\"NAME\": \"b\", \"TYPE\": \"bool\", \"DEFAULT\": 1},"
   "{\"NAME\": \"c\", \"TYPE\": \"bool\", \"DEFAULT\": \"TRUE\"},"
   "{\"NAME\": \"e\", \"TYPE\": \"event\", \"DEFAULT\": 1}]}*/",
   NULL, +[](const IsfDesc& d) {
     // A number and a word both serve as a bool DEFAULT: 0.0 gives 0, while 1 and "TRUE" give 1.
     EXPECT_EQ(In(d, 0).def[0], 0.0f);
     EXPECT_EQ(In(d, 1).def[0], 1.0f);
     EXPECT_EQ(In(d, 2).def[0], 1.0f);
     EXPECT_EQ(In(d, 3).def[0], 0.0f);   // an event never starts fired
     // The event keeps its own type rather than being read as a bool, even though its DEFAULT of 1
     // was dropped above.
     EXPECT_EQ(In(d, 3).type, ISF_EVENT);
   }},
  {"FloatWithoutRangeIsZeroToOneFromTheMiddle",
   "/*{\"INPUTS\": [{\"NAME\": \"f\", \"TYPE\": \"float\"}]}*/", NULL, +[](const IsfDesc& d) {
     // With neither MIN nor MAX a float spans 0 to 1 and starts at the middle, 0.5. With no LABEL,
     // the NAME is used as the label.
     EXPECT_EQ(In(d, 0).min[0], 0.0f);
     EXPECT_EQ(In(d, 0).max[0], 1.0f);
     EXPECT_EQ(In(d, 0).def[0], 0.5f);
     EXPECT_STREQ(In(d, 0).label, "f");
   }},
  {"FloatRangeCompletedSwappedAndDefaultKeptOutsideIt",
   "/*{\"INPUTS\": [{\"NAME\": \"lo\", \"TYPE\": \"float\", \"MIN\": 2},"
   "{\"NAME\": \"hi\", \"TYPE\": \"float\", \"MAX\": \"-1\"},"
   "{\"NAME\": \"swapped\", \"TYPE\": \"float\", \"MIN\": 4, \"MAX\": 3},"
   "{\"NAME\": \"outside\", \"TYPE\": \"float\", \"MIN\": 0, \"MAX\": 1, \"DEFAULT\": 5, \"LABEL\": \"Out\"},"
   "{\"NAME\": \"negzero\", \"TYPE\": \"float\", \"DEFAULT\": -0}]}*/",
   NULL, +[](const IsfDesc& d) {
     // Only MIN 2 is given, so MAX becomes 3, one above it, and the default is the middle, 2.5.
     EXPECT_EQ(In(d, 0).max[0], 3.0f);
     EXPECT_EQ(In(d, 0).def[0], 2.5f);
     // Only MAX is given, as the string "-1". It is read as a number, and MIN becomes -2, one
     // below it.
     EXPECT_EQ(In(d, 1).min[0], -2.0f);
     // MIN 4 with MAX 3 is read as the range 3 to 4 rather than refused.
     EXPECT_EQ(In(d, 2).min[0], 3.0f);
     EXPECT_EQ(In(d, 2).max[0], 4.0f);
     // A DEFAULT of 5 outside 0..1 is kept as written, not clamped.
     EXPECT_EQ(In(d, 3).def[0], 5.0f);
     EXPECT_STREQ(In(d, 3).label, "Out");
     // EXPECT_EQ compares with ==, which holds -0 equal to 0, so this checks the value and not its
     // sign.
     EXPECT_EQ(In(d, 4).def[0], 0.0f);
   }},
  {"LongMenuTakesItsRangeAndDefaultFromValues",
   "/*{\"INPUTS\": [{\"NAME\": \"m\", \"TYPE\": \"long\", \"VALUES\": [3, 1, 7], \"LABELS\": [\"three\", \"one\"]},"
   "{\"NAME\": \"n\", \"TYPE\": \"long\", \"MIN\": 2, \"MAX\": 9}]}*/",
   NULL, +[](const IsfDesc& d) {
     // Three VALUES with only two LABELS still make a three-entry menu.
     EXPECT_EQ(In(d, 0).menu_count, 3);
     EXPECT_STREQ(In(d, 0).menu_labels[1], "one");
     EXPECT_STREQ(In(d, 0).menu_labels[2], "7");   // no label: the number
     // The range is the smallest and largest of VALUES (1 and 7), not the first and last. The
     // default is the first value, 3.
     EXPECT_EQ(In(d, 0).min[0], 1.0f);
     EXPECT_EQ(In(d, 0).max[0], 7.0f);
     EXPECT_EQ(In(d, 0).def[0], 3.0f);
     // Without VALUES or DEFAULT, a long starts at its MIN, 2, not at the middle of 2..9 as a
     // float would.
     EXPECT_EQ(In(d, 1).def[0], 2.0f);
   }},
  {"PointAndColorComponents",
   "/*{\"INPUTS\": [{\"NAME\": \"p\", \"TYPE\": \"point2D\", \"MIN\": [0, 0], \"MAX\": [640, 480]},"
   "{\"NAME\": \"q\", \"TYPE\": \"point2D\", \"DEFAULT\": [0.25, 0.75]},"
   "{\"NAME\": \"rgb\", \"TYPE\": \"color\", \"DEFAULT\": [1, 0.5, 0]},"
   "{\"NAME\": \"none\", \"TYPE\": \"color\"}]}*/",
   NULL, +[](const IsfDesc& d) {
     // A point2D with a range but no DEFAULT starts at the middle of each component: 640/2 = 320
     // and 480/2 = 240.
     EXPECT_EQ(In(d, 0).def[0], 320.0f);
     EXPECT_EQ(In(d, 0).def[1], 240.0f);
     EXPECT_EQ(In(d, 1).def[1], 0.75f);
     // A three-component color DEFAULT fills red, green and blue, and the absent alpha comes out
     // as 1. A color with no DEFAULT starts at 0 with alpha 1.
     EXPECT_EQ(In(d, 2).def[1], 0.5f);
     EXPECT_EQ(In(d, 2).def[3], 1.0f);
     EXPECT_EQ(In(d, 3).def[0], 0.0f);
     EXPECT_EQ(In(d, 3).def[3], 1.0f);
   }},
  {"AudioMaxIsTheColumnCount",
   "/*{\"INPUTS\": [{\"NAME\": \"fft\", \"TYPE\": \"audioFFT\", \"MAX\": 256}, {\"NAME\": \"w\", \"TYPE\": \"audio\"},"
   "{\"NAME\": \"img\", \"TYPE\": \"image\", \"MAX\": \"ignored\"}]}*/",
   NULL, +[](const IsfDesc& d) {
     // For audio inputs MAX is a column count, 256 here, and without it the count is 0. On an
     // image, a MAX that is not even a number is passed over.
     EXPECT_EQ(In(d, 0).audio_columns, 256);
     EXPECT_EQ(In(d, 1).audio_columns, 0);
     EXPECT_EQ(In(d, 2).type, ISF_IMAGE);
   }},
  {"PassFlagsInAnyCaseAndAnyForm",
   "/*{\"PASSES\": [{\"TARGET\": \"a\", \"persistent\": 1, \"FLOAT\": \"true\", \"WIDTH\": 8, \"HEIGHT\": \"$HEIGHT/2\"},"
   "{\"target\": \"b\", \"PERSISTENT\": \"false\", \"float\": 0, \"HEIGHT\": \" \"}, {}]}*/",
   NULL, +[](const IsfDesc& d) {
     // ASSERT leaves the lambda before the indexing below can run on fewer than three passes.
     ASSERT_EQ(d.pass_count, 3);
     // Pass keys match in any case, and the flags take 1 or "true". The number WIDTH 8 is kept as
     // the expression text "8".
     EXPECT_EQ(d.passes[0].persistent, 1);
     EXPECT_EQ(d.passes[0].is_float, 1);
     EXPECT_STREQ(d.passes[0].width, "8");
     EXPECT_STREQ(d.passes[0].height, "$HEIGHT/2");
     EXPECT_STREQ(d.passes[1].target, "b");
     EXPECT_EQ(d.passes[1].persistent, 0);
     // A HEIGHT made only of a space counts as absent and becomes "$HEIGHT".
     EXPECT_STREQ(d.passes[1].height, "$HEIGHT");
     // An empty pass object gets an empty target.
     EXPECT_STREQ(d.passes[2].target, "");
   }},
  {"NoPassesIsOnePassToTheOutputAndOnePassObjectIsOnePass",
   "/*{\"PASSES\": {\"TARGET\": \"only\"}, \"ISFVSN\": 2}*/", NULL, +[](const IsfDesc& d) {
     // PASSES given as one object rather than an array reads as a one-pass list. ISFVSN given as
     // the number 2 sets version 2.
     EXPECT_EQ(d.pass_count, 1);
     EXPECT_STREQ(d.passes[0].target, "only");
     EXPECT_EQ(d.version, 2);
   }},
  {"ImportedAsObjectWithPathsBesideTheFile",
   "/*{\"IMPORTED\": {\"noise\": {\"PATH\": \"noise.png\"}, \"logo\": \"img/logo.jpg\", \"abs\": {\"PATH\": \"/tmp/x.png\"}}}*/",
   NULL, +[](const IsfDesc& d) {
     // An IMPORTED entry may be an object with PATH or a bare path string. The entries keep the
     // order of the header text.
     ASSERT_EQ(d.imported_count, 3);
     EXPECT_STREQ(d.imported[0].name, "noise");
     // Relative paths are joined to the directory passed to IsfParseHeader ("data/scenes" in these
     // rows), while an absolute path is kept as it is.
     EXPECT_STREQ(d.imported[0].resolved, "data/scenes/noise.png");
     EXPECT_STREQ(d.imported[1].resolved, "data/scenes/img/logo.jpg");
     EXPECT_STREQ(d.imported[2].resolved, "/tmp/x.png");
   }},
  {"ImportedAsArray",
   "/*{\"IMPORTED\": [{\"NAME\": \"a\", \"PATH\": \"a.png\"}, {\"name\": \"b\", \"path\": \"b.png\"}]}*/",
   NULL, +[](const IsfDesc& d) {
     // The array form names each image with NAME and PATH, with keys in either case.
     ASSERT_EQ(d.imported_count, 2);
     EXPECT_STREQ(d.imported[1].name, "b");
     EXPECT_STREQ(d.imported[1].path, "b.png");
   }},
  {"KeysInLowerCaseAndCommentsInTheJSON",
   "/*{\n  // a comment the JSON reader skips\n  \"inputs\": [{\"name\": \"x\", \"type\": \"FLOAT\", \"default\": 0.25}],"
   "\"description\": \"lower\", \"CREDIT\": \"us\"}*/",
   NULL, +[](const IsfDesc& d) {
     // The // comment inside the JSON is skipped, lower-case keys are found, and the TYPE value
     // "FLOAT" matches float.
     EXPECT_EQ(In(d, 0).type, ISF_FLOAT);
     EXPECT_EQ(In(d, 0).def[0], 0.25f);
     EXPECT_STREQ(d.description, "lower");
     EXPECT_STREQ(d.credit, "us");
   }},
  {"CodeStartsJustAfterTheHeaderPastAMarkAndComments",
   "\xEF\xBB\xBF// made by hand\n\n/*{\n \"ISFVSN\": \"2.0\"\n}*/void main() {}\n", NULL,
   +[](const IsfDesc& d) {
     EXPECT_EQ(d.code_line, 5);
     EXPECT_EQ(d.code_offset, strlen("\xEF\xBB\xBF// made by hand\n\n/*{\n \"ISFVSN\": \"2.0\"\n}*/"));
     // The string "2.0" yields version 2.
     EXPECT_EQ(d.version, 2);
   }},
  // ------------------------------------------------------------ version 1
  {"VersionOneWithoutIsfvsnAndPersistentBuffersAsList",
   "/*{\"PERSISTENT_BUFFERS\": [\"trail\", \"unused\"], \"PASSES\": [{\"TARGET\": \"trail\"}, {\"TARGET\": \"other\"}, {}]}*/",
   NULL, +[](const IsfDesc& d) {
     // Without ISFVSN the file reads as version 1. A PERSISTENT_BUFFERS list marks the passes
     // whose TARGET it names, and "unused", which names no pass, is not refused.
     EXPECT_EQ(d.version, 1);
     EXPECT_EQ(d.passes[0].persistent, 1);
     EXPECT_EQ(d.passes[1].persistent, 0);
   }},
  {"VersionOnePersistentBuffersAsObjectCarrySizeAndFloat",
   "/*{\"PERSISTENT_BUFFERS\": {\"acc\": {\"WIDTH\": \"$WIDTH/4\", \"FLOAT\": true}}, \"PASSES\": [{\"TARGET\": \"acc\"}, {}]}*/",
   NULL, +[](const IsfDesc& d) {
     // In the object form, a buffer's WIDTH and FLOAT carry over to the pass that draws it, while
     // its absent HEIGHT becomes "$HEIGHT".
     EXPECT_EQ(d.passes[0].persistent, 1);
     EXPECT_EQ(d.passes[0].is_float, 1);
     EXPECT_STREQ(d.passes[0].width, "$WIDTH/4");
     EXPECT_STREQ(d.passes[0].height, "$HEIGHT");
   }},
  // ------------------------------------------------------------ refusals
  {"NotJsonNamesTheFilesLineAndColumn",
   "/*{\n  \"ISFVSN\": \"2\",\n  \"INPUTS\": [ , ]\n}*/\nvoid main() {}",
   "the header is not JSON: line 3, column 15: syntax error while parsing value - unexpected ','; expected '[', '{', or a literal",
   NULL},
  {"NoHeader", "void main() { gl_FragColor = vec4(1.0); }",
   "the file does not start with a /* {JSON} */ header", NULL},
  {"HeaderNotClosed", "/*{\"ISFVSN\": \"2\"}", "the header comment is not closed", NULL},
  {"HeaderNotAnObject", "/*[1, 2]*/", "the header is not a JSON object", NULL},
  {"UnknownType", "/*{\"INPUTS\": [{\"NAME\": \"x\", \"TYPE\": \"vec5\"}]}*/",
   "input \"x\": unknown type \"vec5\"", NULL},
  {"InputWithoutName", "/*{\"INPUTS\": [{\"TYPE\": \"float\"}]}*/", "input 1 has no NAME", NULL},
  {"InputWithoutType", "/*{\"INPUTS\": [{\"NAME\": \"a\"}]}*/", "input \"a\" has no TYPE", NULL},
  {"InputNotAnObject", "/*{\"INPUTS\": [\"a\"]}*/", "input 1 is not a JSON object", NULL},
  {"InputNamedWithASpace", "/*{\"INPUTS\": [{\"NAME\": \"my input\", \"TYPE\": \"float\"}]}*/",
   "input \"my input\": the NAME is not a name a shader may declare", NULL},
  {"InputNamedLikeTheHostsOwn", "/*{\"INPUTS\": [{\"NAME\": \"TIME\", \"TYPE\": \"float\"}]}*/",
   "input \"TIME\": the NAME is not a name a shader may declare", NULL},
  {"TargetNamedWithAWordGlslKeeps", "/*{\"PASSES\": [{\"TARGET\": \"half\"}, {}]}*/",
   "pass 1: TARGET \"half\" is not a name a shader may declare", NULL},
  {"InputNamedWithAWordGlslKeeps", "/*{\"INPUTS\": [{\"NAME\": \"input\", \"TYPE\": \"image\"}]}*/",
   "input \"input\": the NAME is not a name a shader may declare", NULL},
  {"InputNamedTwice",
   "/*{\"INPUTS\": [{\"NAME\": \"a\", \"TYPE\": \"float\"}, {\"NAME\": \"a\", \"TYPE\": \"bool\"}]}*/",
   "\"a\" is both an input and an input", NULL},
  {"TargetNamedLikeAnInput",
   "/*{\"INPUTS\": [{\"NAME\": \"inputImage\", \"TYPE\": \"image\"}], \"PASSES\": [{\"TARGET\": \"inputImage\"}, {}]}*/",
   "\"inputImage\" is both an input and a pass's TARGET", NULL},
  {"TwoPassesDrawOneTarget", "/*{\"PASSES\": [{\"TARGET\": \"buf\"}, {\"TARGET\": \"buf\"}]}*/",
   "\"buf\" is the TARGET of two passes", NULL},
  {"ImportedNamedLikeATarget",
   "/*{\"PASSES\": [{\"TARGET\": \"tex\"}], \"IMPORTED\": {\"tex\": {\"PATH\": \"t.png\"}}}*/",
   "\"tex\" is both a pass's TARGET and an imported image", NULL},
  {"ImportedWithoutPath", "/*{\"IMPORTED\": {\"tex\": {}}}*/", "imported image \"tex\" has no PATH", NULL},
  {"DefaultNaNString", "/*{\"INPUTS\": [{\"NAME\": \"f\", \"TYPE\": \"float\", \"DEFAULT\": \"NaN\"}]}*/",
   "input \"f\": DEFAULT is not a number", NULL},
  {"HugeNumber", "/*{\"INPUTS\": [{\"NAME\": \"f\", \"TYPE\": \"float\", \"MAX\": 1e400}]}*/",
   "the header is not JSON: number overflow parsing '1e400'", NULL},
  {"HugeNumberAsString", "/*{\"INPUTS\": [{\"NAME\": \"f\", \"TYPE\": \"float\", \"MAX\": \"-1e999\"}]}*/",
   "input \"f\": MAX is not a number", NULL},
  {"BoolDefaultNotABoolean", "/*{\"INPUTS\": [{\"NAME\": \"b\", \"TYPE\": \"bool\", \"DEFAULT\": \"maybe\"}]}*/",
   "input \"b\": DEFAULT is not a boolean", NULL},
  {"PersistentNotABoolean", "/*{\"PASSES\": [{\"TARGET\": \"a\", \"PERSISTENT\": [1]}]}*/",
   "pass 1: PERSISTENT is not a boolean", NULL},
  {"WidthNeitherNumberNorString", "/*{\"PASSES\": [{\"TARGET\": \"a\", \"WIDTH\": {}}]}*/",
   "pass 1: WIDTH is neither a number nor an expression", NULL},
  {"InputsNotAnArray", "/*{\"INPUTS\": {\"NAME\": \"a\"}}*/", "INPUTS is not an array", NULL},
  {"PassesNotAnArray", "/*{\"PASSES\": \"two\"}*/", "PASSES is not an array", NULL},
  {"AudioMaxZero", "/*{\"INPUTS\": [{\"NAME\": \"a\", \"TYPE\": \"audio\", \"MAX\": 0}]}*/",
   "input \"a\": MAX is not a column count 1..8192", NULL},
};

// Parameterized over kHeaders, so each row runs as its own test.
class IsfHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(IsfHeader, ReadsOrRefusesWithItsReason)
{
  const HeaderCase& c = GetParam();
  // One description is shared by every row and handed to each parse. Being static, it lies outside
  // the test's stack frame.
  static IsfDesc d;
  // Starts empty, so a refusal with an unexpected message compares against known text.
  char why[ISF_MAX_REASON] = "";
  // The directory argument is where relative IMPORTED paths are resolved. The call returns 1 when
  // the header is read and 0 when it is refused with its reason in why.
  int ok = IsfParseHeader(c.text, strlen(c.text), "data/scenes", &d, why, sizeof why);
  // Some reasons come from the JSON reader and some from field checks. 1e400 as a literal
  // overflows in the reader, while "-1e999" as a string gets past it and is refused as MAX being
  // not a number.
  if (c.reason) {
    EXPECT_EQ(ok, 0);
    EXPECT_STREQ(why, c.reason);
  } else {
    // On an unexpected refusal the streamed reason is printed, and ASSERT stops c.check from
    // running on the description.
    ASSERT_EQ(ok, 1) << why;
    c.check(d);
  }
}

// The generator turns each row's name into its test name. gtest needs these to be unique and made
// of letters, digits and underscores, which every row's name is.
INSTANTIATE_TEST_SUITE_P(Cases, IsfHeader, testing::ValuesIn(kHeaders),
                         [](const testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- limits and hostile headers

std::string Repeat(const std::string& s, int n)
{
  // Concatenates s n times. An n of 0 or less gives an empty string.
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

// A header of n inputs of one type, named i0, i1 and so on, so the names never clash. For n of 2
// the list is {"NAME":"i0",...},{"NAME":"i1",...}.
std::string Inputs(int n, const char* type)
{
  std::string list;
  for (int i = 0; i < n; i++)
    list += std::string(i ? "," : "") + "{\"NAME\":\"i" + std::to_string(i) + "\",\"TYPE\":\"" + type + "\"}";
  return "/*{\"INPUTS\":[" + list + "]}*/";
}

// n passes with the distinct, non-empty targets p0, p1 and so on.
std::string Passes(int n)
{
  std::string list;
  for (int i = 0; i < n; i++)
    list += std::string(i ? "," : "") + "{\"TARGET\":\"p" + std::to_string(i) + "\"}";
  return "/*{\"PASSES\":[" + list + "]}*/";
}

// n imported images m0, m1 and so on, in the object form, all with the same path. Only the names
// must differ, since parsing does not open the files.
std::string Imported(int n)
{
  std::string list;
  for (int i = 0; i < n; i++)
    list += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\":\"m.png\"";
  return "/*{\"IMPORTED\":{" + list + "}}*/";
}

// One long input whose VALUES are 0 through n-1.
std::string Menu(int n)
{
  std::string list;
  for (int i = 0; i < n; i++)
    list += std::string(i ? "," : "") + std::to_string(i);
  return "/*{\"INPUTS\":[{\"NAME\":\"m\",\"TYPE\":\"long\",\"VALUES\":[" + list + "]}]}*/";
}

// For each table, a header exactly at its limit must read, and one just past it must be refused
// with the exact reason. The reasons spell the limits as literal numbers, so they must follow any
// change to the ISF_MAX_ constants.
TEST(IsfHeaderLimits, AtEachLimitReadPastItRefusedNamingTheTable)
{
  struct Limit {
    std::string at, past;
    const char* reason;
  } limits[] = {
    {Inputs(ISF_MAX_INPUTS, "float"), Inputs(ISF_MAX_INPUTS + 1, "float"), "INPUTS: more than 64 inputs"},
    {Passes(ISF_MAX_PASSES), Passes(ISF_MAX_PASSES + 1), "PASSES: more than 16 passes"},
    {Imported(ISF_MAX_IMPORTED), Imported(ISF_MAX_IMPORTED + 1), "IMPORTED: more than 16 images"},
    {Inputs(ISF_MAX_IMAGES, "image"), Inputs(ISF_MAX_IMAGES + 1, "image"),
     "more than 32 images (inputs, buffers and imported images)"},
    {Menu(ISF_MAX_MENU), Menu(ISF_MAX_MENU + 1), "input \"m\": VALUES has more than 64 entries"},
    {"/*{\"INPUTS\":[{\"NAME\":\"" + std::string(ISF_MAX_NAME - 1, 'n') + "\",\"TYPE\":\"bool\"}]}*/",
     "/*{\"INPUTS\":[{\"NAME\":\"" + std::string(ISF_MAX_NAME, 'n') + "\",\"TYPE\":\"bool\"}]}*/",
     "input 1: the NAME is longer than 63 bytes"},
    {"/*{\"A\":" + Repeat("[", ISF_MAX_DEPTH - 1) + Repeat("]", ISF_MAX_DEPTH - 1) + "}*/",
     "/*{\"A\":" + Repeat("[", ISF_MAX_DEPTH) + Repeat("]", ISF_MAX_DEPTH) + "}*/",
     "the header nests deeper than 16 levels"},
    {"/*{\"D\":\"" + std::string(ISF_MAX_HEADER_BYTES - 8, 'x') + "\"}*/",
     "/*{\"D\":\"" + std::string(ISF_MAX_HEADER_BYTES - 7, 'x') + "\"}*/",
     "the header is longer than 65536 bytes"},
  };
  // Shared by every limit and handed to each parse.
  static IsfDesc d;
  for (const Limit& l : limits) {
    // Labels the trace with the reason, so a failure shows which limit broke.
    SCOPED_TRACE(l.reason);
    char why[ISF_MAX_REASON] = "";
    EXPECT_EQ(IsfParseHeader(l.at.data(), l.at.size(), "", &d, why, sizeof why), 1) << why;
    // The refusal must leave its own reason in why, which still holds whatever the first call
    // wrote.
    EXPECT_EQ(IsfParseHeader(l.past.data(), l.past.size(), "", &d, why, sizeof why), 0);
    EXPECT_STREQ(why, l.reason);
  }
}

TEST(IsfHeaderLimits, HostileHeadersAreRefusedWithoutCrashOrLargeAllocation)
{
  // 100,000 levels are past the byte limit too; 30,000 are not.
  std::string deep = "/*{\"a\":" + Repeat("[", 30000) + Repeat("]", 30000) + "}*/";
  // Both limits are past here, yet the byte limit is the reason given, so length is judged before
  // depth.
  std::string deeper = "/*{\"a\":" + Repeat("[", 100000) + Repeat("]", 100000) + "}*/";
  // Each {"": is 5 bytes and each } is 1, so 10,000 levels come to about 60,000 bytes. That is
  // under the byte limit, so nested objects reach the depth refusal just as arrays do.
  std::string deep_objects = "/*" + Repeat("{\"\":", 10000) + "1" + Repeat("}", 10000) + "*/";
  // 10,000 inputs of about 30 bytes each pass the byte limit, so that is reported rather than the
  // count of inputs.
  std::string many = Inputs(10000, "float");
  std::string huge_pass = "/*{\"PASSES\":[{\"TARGET\":\"a\",\"WIDTH\":100000,\"HEIGHT\":100000},{}]}*/";
  // std::string(3, '\0') keeps the three zero bytes. The text is passed with its size, so they
  // reach the parser instead of ending the string.
  std::string bytes_only(std::string("/*{\"x\":\"\x01\xff\"") + std::string(3, '\0') + "}*/");
  // A NULL reason means only the prefix of a not-JSON reason is checked.
  struct { const std::string* text; const char* reason; } cases[] = {
    {&deep, "the header nests deeper than 16 levels"},
    {&deeper, "the header is longer than 65536 bytes"},
    {&deep_objects, "the header nests deeper than 16 levels"},
    {&many, "the header is longer than 65536 bytes"},
    {&bytes_only, NULL},
  };
  static IsfDesc d;
  // Every hostile case must be refused.
  for (auto& c : cases) {
    char why[ISF_MAX_REASON] = "";
    EXPECT_EQ(IsfParseHeader(c.text->data(), c.text->size(), "", &d, why, sizeof why), 0);
    if (c.reason) {
      EXPECT_STREQ(why, c.reason);
    } else {
      EXPECT_EQ(strncmp(why, "the header is not JSON: line 1, column ", 39), 0) << why;
    }
  }

  // A 100,000 x 100,000 pass reads as a description; its size is refused, not allocated.
  char why[ISF_MAX_REASON] = "";
  // Parsing accepts WIDTH 100000. Sizes are judged only when compiled.
  ASSERT_EQ(IsfParseHeader(huge_pass.data(), huge_pass.size(), "", &d, why, sizeof why), 1) << why;
  // With 16384 as the largest texture, the width alone is refused.
  EXPECT_EQ(IsfCompileSizes(&d, 1280, 720, 16384, why, sizeof why), (IsfSizes*)NULL);
  EXPECT_STREQ(why, "pass 1: WIDTH \"100000\" is 100000, more than the largest texture (16384)");
  // With 0 in place of 16384, the texture limit does not refuse it, and the refusal comes instead
  // from the buffers' total against 512 MB.
  EXPECT_EQ(IsfCompileSizes(&d, 1280, 720, 0, why, sizeof why), (IsfSizes*)NULL);
  EXPECT_STREQ(why, "pass 1: the buffers would take 38147 MB, more than 512 MB");
}

TEST(IsfHeaderImported, EachMustBeARegularFile)
{
  static IsfDesc d;
  // NIMBORA_SOURCE_DIR must be defined at compile time. The fixtures are found beneath it.
  std::string dir = std::string(NIMBORA_SOURCE_DIR) + "/tests/fixtures/isf";
  struct { const char* path; const char* reason; } cases[] = {
    {"pixels.png", NULL},
    {"no_such.png", "imported image \"tex\": %s/no_such.png: No such file or directory"},
    {".", "imported image \"tex\": %s/.: not a regular file"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text = std::string("/*{\"IMPORTED\":{\"tex\":{\"PATH\":\"") + c.path + "\"}}}*/";
    char why[ISF_MAX_REASON] = "";
    // Every path parses, even a missing file or a directory. Only IsfCheckImported looks at the
    // file system.
    ASSERT_EQ(IsfParseHeader(text.data(), text.size(), dir.c_str(), &d, why, sizeof why), 1) << why;
    // It returns 1 for the regular file, and 0 with why set for the missing file and for the
    // directory.
    EXPECT_EQ(IsfCheckImported(&d, why, sizeof why), c.reason ? 0 : 1);
    if (c.reason) {
      char want[ISF_MAX_REASON];
      // The reasons hold %s for the fixture directory, because each message names the resolved
      // path.
      snprintf(want, sizeof want, c.reason, dir.c_str());
      EXPECT_STREQ(why, want);
    }
  }
}

// ---------------------------------------------------------------- size expressions

struct SizeCase {
  const char* width;
  const char* height;
  float amount;         // a float input's value, $amount
  int   w, h;           // the buffer's size for an output of 100 x 50 (when read)
  const char* reason;   // or the reason it is refused
};

// For output 100 x 50: floor(100/3) is 33 and ceil(50/3) is 17, and max(100, 10) - min(3, 50) is
// 97. At amount 0.25, 100 x 0.25 is 25, and 0.25 > 0.5 is false, giving 9. At amount 2 the width
// is 200, and count 3 + flag 1 + 1 is 5, so long and bool inputs serve as variables too. 0.2 and
// -5 both come out as 1 pixel.
const SizeCase kSizes[] = {
  {"$WIDTH/2", "$HEIGHT", 0.5f, 50, 50, NULL},
  {"floor($WIDTH/3)", "ceil($HEIGHT/3)", 0.5f, 33, 17, NULL},
  {"pow(2, 3)", "max($WIDTH, 10) - min(3, $HEIGHT)", 0.5f, 8, 97, NULL},
  {"$WIDTH * $amount", "$amount > 0.5 ? 7 : 9", 0.25f, 25, 9, NULL},
  {"$WIDTH * $amount", "$count + $flag + 1", 2.0f, 200, 5, NULL},
  {"0.2", "-5", 0.5f, 1, 1, NULL},
  {"round(2.5) + 0.9", "$WIDTH / 3", 0.5f, 3, 33, NULL},
  {"$WIDTH/", "1", 0.5f, 0, 0, "pass 1: WIDTH \"$WIDTH/\" does not evaluate: Unexpected end of expression at position 8"},
  {"1", "$nope", 0.5f, 0, 0, "pass 1: HEIGHT \"$nope\" does not evaluate: Unexpected token \"$nope\" found at position 0."},
  {"$WIDTH / ($amount - 0.5)", "1", 0.5f, 0, 0, "pass 1: WIDTH \"$WIDTH / ($amount - 0.5)\" is not a finite number"},
  {"$WIDTH * 1000", "1", 0.5f, 0, 0, "pass 1: WIDTH \"$WIDTH * 1000\" is 100000, more than the largest texture (16384)"},
};

class IsfSizeExpressions : public testing::TestWithParam<SizeCase> {};

TEST_P(IsfSizeExpressions, EvaluateToWholePixelsOrAreRefused)
{
  const SizeCase& c = GetParam();
  // amount is the first input, so values[0] below is $amount. The second pass has no target.
  std::string text = std::string("/*{\"INPUTS\":[{\"NAME\":\"amount\",\"TYPE\":\"float\",\"DEFAULT\":0.5},"
                                 "{\"NAME\":\"count\",\"TYPE\":\"long\",\"DEFAULT\":3},"
                                 "{\"NAME\":\"flag\",\"TYPE\":\"bool\",\"DEFAULT\":1},"
                                 "{\"NAME\":\"where\",\"TYPE\":\"point2D\"}],"
                                 "\"PASSES\":[{\"TARGET\":\"buf\",\"WIDTH\":\"") +
                     c.width + "\",\"HEIGHT\":\"" + c.height + "\"},{}]}*/";
  // Shared by every row and handed to each parse.
  static IsfDesc d;
  char why[ISF_MAX_REASON] = "";
  ASSERT_EQ(IsfParseHeader(text.data(), text.size(), "", &d, why, sizeof why), 1) << why;
  // At load: the defaults (amount 0.5). Refusals are found there.
  IsfSizes* s = IsfCompileSizes(&d, 100, 50, 16384, why, sizeof why);
  // Every refused row has amount 0.5, the default, so each is caught at compile. "$WIDTH /
  // ($amount - 0.5)" divides 100 by 0, and "$WIDTH * 1000" is 100000, past 16384.
  if (c.reason && c.amount == 0.5f) {
    EXPECT_EQ(s, (IsfSizes*)NULL);
    EXPECT_STREQ(why, c.reason);
    return;
  }
  ASSERT_NE(s, (IsfSizes*)NULL) << why;
  // The values start from the defaults, and then only amount is changed, so count and flag stay 3
  // and 1.
  IsfValue values[ISF_MAX_INPUTS];
  IsfDefaultValues(&d, values);
  values[0].f[0] = c.amount;
  int sizes[ISF_MAX_PASSES][2];
  // Evaluation uses the values given rather than the defaults used at compile, which is how the
  // 0.25 and 2 rows differ from load.
  ASSERT_EQ(IsfEvalSizes(s, 100, 50, values, sizes, why, sizeof why), 1) << why;
  EXPECT_EQ(sizes[0][0], c.w);
  EXPECT_EQ(sizes[0][1], c.h);
  EXPECT_EQ(sizes[1][0], 100);   // no target: the output's size
  EXPECT_EQ(sizes[1][1], 50);
  // Only a compiled size set is freed. The refused path returned NULL before reaching here.
  IsfFreeSizes(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsfSizeExpressions, testing::ValuesIn(kSizes));

TEST(IsfSizeExpressionsPerFrame, AValueThatBreaksTheSizeRefusesThatFrameOnly)
{
  // k defaults to 1, so at compile the width is 64/1 = 64, under 4096.
  const char* text = "/*{\"INPUTS\":[{\"NAME\":\"k\",\"TYPE\":\"float\",\"DEFAULT\":1}],"
                     "\"PASSES\":[{\"TARGET\":\"buf\",\"WIDTH\":\"$WIDTH / $k\"},{}]}*/";
  static IsfDesc d;
  char why[ISF_MAX_REASON] = "";
  ASSERT_EQ(IsfParseHeader(text, strlen(text), "", &d, why, sizeof why), 1) << why;
  IsfSizes* s = IsfCompileSizes(&d, 64, 64, 4096, why, sizeof why);
  ASSERT_NE(s, (IsfSizes*)NULL) << why;
  // One value, since the header has one input.
  IsfValue v[1];
  IsfDefaultValues(&d, v);
  int sizes[ISF_MAX_PASSES][2];
  // k of 4 gives 64/4 = 16, k of 0 divides by zero, k of 0.001 gives 64000 (past 4096), and k of 2
  // gives 32. The last step reads after two refusals, so a refused frame leaves s usable.
  struct { float k; int w; } steps[] = {{4, 16}, {0, 0}, {0.001f, 0}, {2, 32}};
  for (auto step : steps) {
    SCOPED_TRACE(step.k);
    v[0].f[0] = step.k;
    // A step.w of 0 marks a refused frame, whose sizes go unchecked.
    EXPECT_EQ(IsfEvalSizes(s, 64, 64, v, sizes, why, sizeof why), step.w ? 1 : 0) << why;
    if (step.w) {
      EXPECT_EQ(sizes[0][0], step.w);
    }
  }
  // The size set outlives every frame and is freed once at the end.
  IsfFreeSizes(s);
}

}  // namespace
