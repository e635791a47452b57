// Inputs the fuzzer (tests/fuzz/fuzz_midifile.cpp) found to fail, kept as fixtures:
// each is read whole, and the message that failed must come out as it should. These
// matter most in the sanitizer build, where the failures were seen.
#include <gtest/gtest.h>

#include "midi/midifile.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {

struct Finding {
	const char *file;
	const char *line;   // a listing line the reader must give for it
	const char *what;
};

static const Finding kFindings[] = {
	{ "fuzz_meta_type_ef.mid", "T0 0 0 meta type=0xEF size=3\n",
	  "a meta type above 0x7F read into the meta-type enumeration (UBSan: invalid enum load)" },
};

class MidiFuzzFinding : public testing::TestWithParam<Finding> {};

TEST_P(MidiFuzzFinding, ReadsWholeAndGivesTheMessage)
{
	const Finding &f = GetParam();
	SCOPED_TRACE(f.what);
	MIDI_FILE *pMF = midiFileOpen(SourcePath(std::string("tests/fixtures/midi/") + f.file).c_str());
	ASSERT_NE(pMF, nullptr);
	std::string listing = ListFile(pMF);
	EXPECT_NE(listing.find(f.line), std::string::npos) << listing;
	EXPECT_TRUE(midiFileClose(pMF));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, MidiFuzzFinding, testing::ValuesIn(kFindings));

}  // namespace
