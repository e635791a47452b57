// The soundtrack's analysis as shader inputs, on the click track of tests/fixtures/audio:
// the textures' bytes and the uniforms at one music time are the same after playing
// from 0 at 60 and at 30 frames a second, after a seek and while paused; a fixture
// program draws what the textures hold; no extra GL call for a program without audio
// inputs; wrong declarations are named and left alone, a wrong sampler put where it
// reads zero and its pass draws; the HUD's strip draws each bar as high as the spectrum
// says and puts the state back.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "analysis/analysis.h"
#include "engine/engine.h"
#include "live/live.h"
#include "scenes/passes.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>
#include <string.h>
#include <string>
#include <vector>

namespace {

const char* const kFloatInputs[] = {"audio_level", "audio_bass", "audio_mid", "audio_treble", "audio_onset"};

// What a program reading every input gets at one time: the four textures as GL holds
// them and the five floats as the program holds them.
struct Inputs {
  std::vector<unsigned char> spectrum = std::vector<unsigned char>(2 * AUDIO_SPECTRUM_BINS);
  std::vector<float> fft[3] = {std::vector<float>(AUDIO_FFT_BINS), std::vector<float>(AUDIO_FFT_BINS),
                               std::vector<float>(AUDIO_FFT_BINS)};
  float values[5];

  bool operator==(const Inputs& o) const
  {
    return spectrum == o.spectrum && fft[0] == o.fft[0] && fft[1] == o.fft[1] && fft[2] == o.fft[2] &&
           memcmp(values, o.values, sizeof values) == 0;
  }
};

Inputs ReadBack(GLuint program)
{
  Inputs in;
  GLint unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glActiveTexture(GL_TEXTURE0 + AUDIO_FIRST_UNIT);
  glBindTexture(GL_TEXTURE_2D, AudioInputTexture(0));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, in.spectrum.data());
  for (int i = 0; i < 3; i++) {
    glActiveTexture(GL_TEXTURE0 + AUDIO_FIRST_UNIT + 1 + i);
    glBindTexture(GL_TEXTURE_1D, AudioInputTexture(1 + i));
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RED, GL_FLOAT, in.fft[i].data());
  }
  glActiveTexture((GLenum)unit);
  for (int i = 0; i < 5; i++)
    in.values[i] = UniformValue(program, kFloatInputs[i]);
  return in;
}

// The program in vhs_shaderProg reading the click track's analysis, taken over before
// the first frame as the capture does.
GLuint ProgramReadingTheClickTrack(void)
{
  StartAudioAnalysis(SourcePath("tests/fixtures/audio/clicks.mp3").c_str());
  vhs_shaderProg = FixtureProgram("audio_inputs");
  RegisterAudioInputs(&vhs_shaderProg);
  EXPECT_EQ(AudioInputProgramCount(), 1);
  EXPECT_EQ(WaitForAudioAnalysis(), 1);
  return vhs_shaderProg;
}

// One frame at music time ms, as the frame loop runs it: the logic step reads the clock,
// then the pass makes the program current.
void FrameAt(double ms)
{
  SetTestMillis(ms);
  logic();
  UseProgram(vhs_shaderProg);
}

std::vector<double> Steps(double from, double to, double step)
{
  std::vector<double> times;
  for (double t = from; t < to; t += step)
    times.push_back(t);
  times.push_back(to);
  return times;
}

void SeekTestClock(double ms) { SetTestMillis(ms); }
void HoldTestClock(int paused) { (void)paused; }   // the test holds the clock itself

TEST(AudioInputs, SameBytesAtOneMusicTimeByEveryPath)
{
  GLuint program = ProgramReadingTheClickTrack();
  SetMusicTransport(SeekTestClock, HoldTestClock);
  // Just after a click (its onset and level are up) and in the silence later.
  for (double t : {2232.0, 4000.0}) {
    SCOPED_TRACE("at " + std::to_string(t) + " ms");
    for (double at : Steps(0.0, t, 1000.0 / 60.0))
      FrameAt(at);
    Inputs played = ReadBack(program);
    EXPECT_GT(played.values[4], 0.1f) << "no onset before this time";
    EXPECT_GT(*std::max_element(played.fft[2].begin(), played.fft[2].end()), 0.0f) << "nothing integrated";

    for (double at : Steps(0.0, t, 1000.0 / 30.0))
      FrameAt(at);
    EXPECT_TRUE(ReadBack(program) == played) << "played from 0 at 30 fps";

    FrameAt(5500.0);
    TransportSeek(t);
    FrameAt(t);
    EXPECT_TRUE(ReadBack(program) == played) << "after a seek back";

    FrameAt(0.0);
    TransportSeek(t);
    FrameAt(t);
    EXPECT_TRUE(ReadBack(program) == played) << "after a seek forward";

    TransportPause(1);
    for (int i = 0; i < 5; i++)
      FrameAt(t);
    TransportPause(0);
    EXPECT_TRUE(ReadBack(program) == played) << "paused there for 5 frames";
  }
}

TEST(AudioInputs, TheProgramDrawsWhatTheTexturesHold)
{
  GLuint program = ProgramReadingTheClickTrack();
  UseForAllPrograms(program);
  InstallStandInImages();
  SetTestMillis(2232.0);
  logic();
  VHSPost();                               // the fixture over the whole window
  glFinish();
  const AudioFrame* f = CurrentAudioFrame();
  ASSERT_NE(f, nullptr);
  // Two 40-pixel bands a row of bins: bin = x, then x + 256 (audio_inputs.fs).
  for (int bin = 0; bin < AUDIO_SPECTRUM_BINS; bin++) {
    SCOPED_TRACE("bin " + std::to_string(bin));
    const int x = bin % 256, pair = bin / 256;
    RGBA low = PixelOf(0, x, 20 + 40 * pair), high = PixelOf(0, x, 100 + 40 * pair);
    ASSERT_EQ(low.r, f->spectrum[0][bin]);
    ASSERT_EQ(low.g, f->spectrum[1][bin]);
    ASSERT_NEAR(low.b, fmin(1.0, f->fft_smooth[bin]) * 255.0, 1.0);
    ASSERT_NEAR(high.r, fmin(1.0, f->fft[bin]) * 255.0, 1.0);
    ASSERT_NEAR(high.g, (f->fft_integrated[bin] - floor(f->fft_integrated[bin])) * 255.0, 1.0);
  }
  EXPECT_PIXEL_NEAR(PixelOf(0, 10, 180), f->level, f->onset, f->bass, 1.0, 1.0);
  EXPECT_NEAR(PixelOf(0, 10, 100).b, f->mid * 255.0, 1.0);
  EXPECT_NEAR(PixelOf(0, 10, 220).r, f->treble * 255.0, 1.0);
  EXPECT_GT(f->onset, 0.5f);
}

// No extra GL call for a program without audio inputs; for one with them, its four
// textures bound on units 4 to 7, its floats set once per music time (its samplers
// were set when it was registered), and the active unit put back.
TEST(AudioInputs, OnlyProgramsThatReadThemSeeExtraCalls)
{
  GLuint audio = ProgramReadingTheClickTrack();
  GLuint plain = FixtureProgram("probe");
  GLuint plain_var = plain;
  RegisterAudioInputs(&plain_var);
  EXPECT_EQ(AudioInputProgramCount(), 1);
  SetTestMillis(1234.0);
  logic();
  UseProgram(audio);                       // the frame's values computed and uploaded

  glActiveTexture(GL_TEXTURE1);
  StartRecording();
  UseProgram(plain);
  std::vector<GLCall> calls = StopRecording();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, GLCall::kUseProgram);

  // At a new time: the textures uploaded (units 4 to 7), then bound, the unit put back,
  // the floats set; the samplers' units were set at registration.
  SetTestMillis(1250.0);
  logic();
  static const struct {
    const char*         what;
    std::vector<GLuint> units;
    int                 floats;
  } kPasses[] = {
    {"first pass at a new time", {4, 5, 6, 7, 4, 5, 6, 7, 1}, 5},
    {"second pass at that time", {4, 5, 6, 7, 1}, 0},
  };
  for (const auto& pass : kPasses) {
    SCOPED_TRACE(pass.what);
    StartRecording();
    UseProgram(audio);
    calls = StopRecording();
    std::vector<GLuint> units;
    int samplers = 0, floats = 0;
    for (const GLCall& call : calls) {
      if (call.kind == GLCall::kActiveTexture)
        units.push_back(call.object);
      samplers += call.kind == GLCall::kUniform1i;
      floats += call.kind == GLCall::kUniform1f;
    }
    EXPECT_EQ(calls.size(), 1 + units.size() + floats) << "other calls than these";
    EXPECT_EQ(units, pass.units);
    EXPECT_EQ(samplers, 0);
    EXPECT_EQ(floats, pass.floats);
  }
  static const char* const kSamplers[] = {"audio_spectrum", "audio_fft", "audio_fft_smooth", "audio_fft_integrated"};
  for (int i = 0; i < 4; i++) {
    GLint unit = -1;
    glGetUniformiv(audio, glGetUniformLocation(audio, kSamplers[i]), &unit);
    EXPECT_EQ(unit, AUDIO_FIRST_UNIT + i) << kSamplers[i];
  }
  EXPECT_EQ(IntegerState(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
  EXPECT_EQ(TextureOnUnit(AUDIO_FIRST_UNIT), AudioInputTexture(0));
  for (int i = 1; i < 4; i++) {
    glActiveTexture(GL_TEXTURE0 + AUDIO_FIRST_UNIT + i);
    EXPECT_EQ(IntegerState(GL_TEXTURE_BINDING_1D), (GLint)AudioInputTexture(i)) << "unit " << AUDIO_FIRST_UNIT + i;
  }
  glActiveTexture(GL_TEXTURE1);

  // The live reload relinks: the variable gets a program without audio inputs.
  vhs_shaderProg = plain;
  RegisterAudioInputs(&vhs_shaderProg);
  EXPECT_EQ(AudioInputProgramCount(), 0);
  EXPECT_EQ(CurrentAudioFrame(), nullptr);
  StartRecording();
  UseProgram(audio);
  EXPECT_EQ(StopRecording().size(), 1u) << "the replaced program's entry kept";
}

TEST(AudioInputs, WrongDeclarationsAreNamedAndNotSet)
{
  GLuint wrong = FixtureProgram("audio_wrong");
  testing::internal::CaptureStdout();
  RegisterAudioInputs(&wrong);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(AudioInputProgramCount(), 0);
  EXPECT_FALSE(AudioAnalysisStarted()) << "started for a program that reads nothing";
  for (const char* line : {"\tRegisterAudioInputs(): audio_spectrum is not one sampler2D: not set\n",
                           "\tRegisterAudioInputs(): audio_level is not one float: not set; it reads zero on unit "
                           "8, where nothing is bound\n",
                           "\tRegisterAudioInputs(): audio_volume is no audio input: not set\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
  StartRecording();
  UseProgram(wrong);
  EXPECT_EQ(StopRecording().size(), 1u);
}

// A sampler named audio_ that is no input, or of another type, beside the pass's own
// texture0: the pass draws texture0 and the wrong sampler reads zero (left on unit 0 it
// read texture0, or, of another type than texture0's, made GL refuse the draw).
struct WrongSampler {
  const char* what;
  const char* declared;   // its declaration
  const char* read;       // a vec4 read from it
  const char* names[2];   // the uniforms said to read zero
};
static const WrongSampler kWrongSamplers[] = {
  {"a 1D spectrum", "uniform sampler1D audio_spectrum;", "texture1D(audio_spectrum, 0.5)", {"audio_spectrum"}},
  {"a 2D fft", "uniform sampler2D audio_fft;", "texture2D(audio_fft, vec2(0.5))", {"audio_fft"}},
  {"a cube", "uniform samplerCube audio_fft_smooth;", "textureCube(audio_fft_smooth, vec3(1.0, 0.0, 0.0))",
   {"audio_fft_smooth"}},
  {"no such input", "uniform sampler1D audio_volume;", "texture1D(audio_volume, 0.5)", {"audio_volume"}},
  {"an array", "uniform sampler2D audio_spectrum[2];",
   "texture2D(audio_spectrum[0], vec2(0.5)) + texture2D(audio_spectrum[1], vec2(0.5))", {"audio_spectrum"}},
  {"two of other types", "uniform sampler1D audio_spectrum; uniform sampler3D audio_bins;",
   "texture1D(audio_spectrum, 0.5) + texture3D(audio_bins, vec3(0.5))", {"audio_spectrum", "audio_bins"}},
};

void PrintTo(const WrongSampler& c, std::ostream* os) { *os << c.what; }

GLuint ProgramFrom(const std::string& fragment)
{
  const char* vertex = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
  const char* fs = fragment.c_str();
  GLuint program = glCreateProgram();
  const char* const* sources[2] = {&vertex, &fs};
  const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  for (int i = 0; i < 2; i++) {
    GLuint shader = glCreateShader(kinds[i]);
    glShaderSource(shader, 1, sources[i], NULL);
    glCompileShader(shader);
    glAttachShader(program, shader);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE) << fragment;
  return program;
}

class AudioSamplerDeclared : public testing::TestWithParam<WrongSampler> {};

TEST_P(AudioSamplerDeclared, WronglyReadsZeroAndThePassDraws)
{
  const WrongSampler& c = GetParam();
  GLuint program = ProgramFrom(std::string("#version 120\nuniform sampler2D texture0;\n") + c.declared +
                               "\nvoid main() { gl_FragColor = vec4((texture2D(texture0, vec2(0.5)) + " + c.read +
                               ").rgb, 1.0); }\n");
  testing::internal::CaptureStdout();
  RegisterAudioInputs(&program);
  std::string log = testing::internal::GetCapturedStdout();
  for (const char* name : c.names) {
    if (name) {
      EXPECT_NE(log.find(std::string("\tRegisterAudioInputs(): ") + name), std::string::npos) << log;
    }
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.names[1] ? 2 : 1) << log;
  EXPECT_EQ(log.find("not set\n"), std::string::npos) << "a wrong sampler left on unit 0:\n" << log;

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, SolidTexture(0.2f, 0.6f, 0.4f, 1.0f));
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glViewport(0, 0, g_Width, g_Height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  while (glGetError() != GL_NO_ERROR) {}
  UseProgram(program);
  DrawScreenQuad();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  glFinish();
  EXPECT_PIXEL_NEAR(PixelOf(0, 5, 5), 0.2, 0.6, 0.4, 1.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(AudioInputs, AudioSamplerDeclared, testing::ValuesIn(kWrongSamplers));

// The example program of tests/fixtures/audio_inputs builds and reads every input.
TEST(AudioInputs, TheExampleReadsEveryInput)
{
  StartAudioAnalysis(SourcePath("tests/fixtures/audio/clicks.mp3").c_str());
  GLuint example = LoadShader(SourcePath("tests/fixtures/audio_inputs/data/shaders/vhs").c_str());
  testing::internal::CaptureStdout();
  RegisterAudioInputs(&example);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(AudioInputProgramCount(), 1);
  EXPECT_NE(log.find("reads audio_spectrum (unit 4), audio_fft (unit 5), audio_fft_smooth (unit 6), "
                     "audio_fft_integrated (unit 7), audio_level, audio_bass, audio_mid, audio_treble, "
                     "audio_onset\n"), std::string::npos) << log;
}

// The HUD's strip shows the spectrum while programs read it, and the HUD puts back the
// program and the active unit it found.
TEST(AudioInputs, HudStripShowsTheSpectrumAndPutsTheStateBack)
{
  GLuint program = ProgramReadingTheClickTrack();
  UseForAllPrograms(program);
  InstallStandInImages();
  reshape(300, 300);                       // the tests' window is 300 pixels square
  SetTestMillis(2232.0);
  logic();
  VHSPost();
  FillFramebuffer(0, 0.0f, 0.0f, 0.0f, 1.0f);
  glActiveTexture(GL_TEXTURE1);
  hud_visible = 1;
  DrawHUD();
  glFinish();
  EXPECT_EQ(IntegerState(GL_CURRENT_PROGRAM), (GLint)program);
  EXPECT_EQ(IntegerState(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
  // The strip's 128 bars stand side by side on the strip's foot, 8 pixels up, each as
  // high as the loudest of its 4 bins in row 0 of audio_spectrum: 1 + loudest x 40 / 255
  // pixels (the strip is 40 high).
  const AudioFrame* f = CurrentAudioFrame();
  ASSERT_NE(f, nullptr);
  auto is_bar = [](RGBA p) { return p.r < 120 && p.g > 150 && p.b > 200; };   // (0.3, 0.9, 1.0)
  const int foot = 8, kBars = 128, kBins = AUDIO_SPECTRUM_BINS / kBars, kHeight = 40;
  std::vector<int> drawn, shown;
  for (int x = 0; x < g_Width; x++) {
    if (!is_bar(PixelOf(0, x, foot)))
      continue;
    int height = 0;
    while (is_bar(PixelOf(0, x, foot + height)))
      height++;
    drawn.push_back(height);
  }
  for (int bar = 0; bar < kBars; bar++)
    shown.push_back(1 + *std::max_element(f->spectrum[0] + bar * kBins, f->spectrum[0] + (bar + 1) * kBins) *
                            kHeight / 255);
  ASSERT_GT(std::set<int>(shown.begin(), shown.end()).size(), 10u) << "a spectrum too flat to tell bars apart";
  EXPECT_EQ(drawn, shown);
}

}  // namespace
