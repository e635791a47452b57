// The ISF host: shader files with a JSON header (inputs, passes, buffers, imported
// images) drawn as pictures. A scene is one NAME.fs (and NAME.vs beside it, if there is
// one); the host reads its header into a description, assembles and builds its GLSL,
// keeps the buffers its passes draw into, and draws one frame when asked. It knows
// nothing of the show: no clock, no globals, no scene table. The caller hands in every
// value of every frame (sizes, times, inputs, images) and decides what a refusal means.
//
// THE CONTRACT.
// - Refusals. Every function that can refuse returns 0 (or NULL) and writes one short
//   line into why (why_size bytes, always terminated): what failed and why, naming the
//   input, pass or image, e.g. `input "x": unknown type "vec5"`. The caller prefixes it
//   with the file ("nimbora: data/scenes/NAME.fs: " + why). A compile error reads
//   `NAME.fs does not compile: NAME.fs:12(5): error: ...`: the driver's log with its
//   line numbers rewritten to the .fs / .vs file's own, its first error on that line and
//   the rest on the lines below. Nothing crashes, hangs or allocates past the limits
//   below on a hostile file; a file that fails in any one pass is refused whole, and a
//   refused load leaves no GL object behind.
// - Passes are numbered from 1 in messages (the first entry of PASSES is pass 1; its
//   PASSINDEX is 0).
// - Loading (IsfLoad) reads the files, checks that every imported image is a regular
//   file, builds one program for all passes (PASSINDEX selects the pass) and, for a
//   file of several passes, one program per pass (PASSINDEX a constant: each pass draws
//   without the others' code), asks the compiler which buffers each pass reads (a pass
//   reading a buffer that only a later, not persistent, pass draws is refused),
//   evaluates the sizes once with the inputs' defaults and makes the buffers for the
//   output size it is given. It does not
//   decode images: the caller loads each IMPORTED file (IsfDescription()->imported[i]
//   .resolved) into a texture and hands it in with every frame.
// - Drawing (IsfDraw) draws every pass, the last one into the caller's framebuffer at
//   (0, 0, width, height). It sets all the GL state it needs (framebuffer, viewport,
//   scissor, blend, depth and stencil tests, culling, colour mask, program, texture
//   units) and puts back everything it changed before it returns. Per frame it makes no
//   uniform query, no allocation and no string work: it reads the state it is about to
//   change (about thirty glGet calls), sets the uniforms, binds the textures and draws
//   one quad per pass; buffers are remade only when a size changes, audio textures only
//   when the caller's audio changes shape.
// - Images. Whatever the caller's texture (stored upside down, or a sub-rectangle of a
//   larger texture), the shader reads every image as a plain texture with its origin
//   at the bottom left and IMG_SIZE its size in pixels. A texture of 0 reads as the GL's
//   unbound texture (black).
// - Memory. A scene keeps something from frame to frame when a pass's buffer is
//   PERSISTENT or a pass reads its own buffer (IsfKeepsMemory). Those buffers are pairs
//   of textures (a pass reading its own buffer sees it as it was before this pass drew;
//   later passes see what it drew); they start transparent black, are cleared by
//   IsfClearMemory (the scene's start, a seek), keep their picture scaled to a new size
//   when their size changes, and their exact bytes can be read and written
//   (IsfReadMemory / IsfWriteMemory) so that a capture can store and restore them.
//   Every other buffer is cleared before its pass draws each frame.
// - Release. IsfRelease deletes every GL object of the scene (program, shaders,
//   textures, framebuffers); none of it outlives the call.
// - Threads: the pure functions (IsfParseHeader, IsfCheckImported, the size
//   expressions) run on any thread; everything that takes an IsfScene runs on the
//   thread that owns the GL context.
#ifndef NIMBORA_ISF_H
#define NIMBORA_ISF_H

#include <GL/glew.h>
#include <stddef.h>

// ---------------------------------------------------------------- limits
// Past any of these a file is refused with a reason naming the table.
#define ISF_MAX_SOURCE_BYTES  (1 << 20)   // a .fs or .vs file
#define ISF_MAX_HEADER_BYTES  65536       // the JSON header
#define ISF_MAX_DEPTH         16          // nesting of arrays and objects in the header
#define ISF_MAX_INPUTS        64          // INPUTS entries
#define ISF_MAX_PASSES        16          // PASSES entries
#define ISF_MAX_IMPORTED      16          // IMPORTED images
#define ISF_MAX_IMAGES        32          // samplers in all: image, audio, buffer, imported
#define ISF_MAX_MENU          64          // VALUES / LABELS of one long input
#define ISF_MAX_NAME          64          // a NAME or TARGET, with its terminator
#define ISF_MAX_LABEL         64          // a LABEL or menu label (longer ones are cut)
#define ISF_MAX_EXPR          256         // a WIDTH / HEIGHT expression, with its terminator
#define ISF_MAX_PATH          512         // an imported image's path, with its terminator
#define ISF_MAX_AUDIO_COLUMNS 8192        // samples or bins of an audio texture row
#define ISF_MAX_AUDIO_ROWS    16          // channels of an audio texture
#define ISF_MAX_BUFFER_BYTES  (512u << 20) // all pass buffers of one scene together
#define ISF_MAX_REASON        4096        // a refusal with a compiler's log

// ---------------------------------------------------------------- the description (pure)
enum IsfType {
  ISF_EVENT = 0, ISF_BOOL, ISF_LONG, ISF_FLOAT, ISF_POINT2D, ISF_COLOR,
  ISF_IMAGE, ISF_AUDIO, ISF_AUDIOFFT, ISF_NUM_TYPES
};

typedef struct {
  char  name[ISF_MAX_NAME];       // the uniform's name
  char  label[ISF_MAX_LABEL];     // LABEL, or the name
  int   type;                     // IsfType
  // Values of the numeric types, in components (float: [0]; point2D: [0..1];
  // color: [0..3] RGBA; bool, event and long: [0] holds the integer).
  float def[4];                   // DEFAULT (see the choices in header.cpp when absent)
  float min[4], max[4];           // MIN / MAX; float and long always have them
  float identity[4];              // IDENTITY, or def
  int   has_min, has_max, has_identity;
  int   menu_count;               // long: VALUES entries (0: a plain range)
  int   menu_values[ISF_MAX_MENU];
  char  menu_labels[ISF_MAX_MENU][ISF_MAX_LABEL];
  int   audio_columns;            // audio / audioFFT: MAX, the columns wanted; 0 the caller's size
} IsfInput;

typedef struct {
  char target[ISF_MAX_NAME];      // "" draws the output only
  int  persistent;                // 1: the buffer lives from frame to frame
  int  is_float;                  // 1: RGBA32F, else RGBA8
  char width[ISF_MAX_EXPR];       // expressions over $WIDTH, $HEIGHT, $NAME ("$WIDTH" when absent)
  char height[ISF_MAX_EXPR];
} IsfPass;

typedef struct {
  char name[ISF_MAX_NAME];
  char path[ISF_MAX_PATH];        // as the header says, relative to the .fs file's folder
  char resolved[ISF_MAX_PATH];    // the path to open (the .fs file's folder + path)
} IsfImported;

typedef struct {
  int         version;            // 1 without ISFVSN, else its major number
  char        description[256];   // DESCRIPTION (cut)
  char        credit[128];        // CREDIT (cut)
  int         input_count;
  IsfInput    inputs[ISF_MAX_INPUTS];
  int         pass_count;         // at least 1
  IsfPass     passes[ISF_MAX_PASSES];
  int         imported_count;
  IsfImported imported[ISF_MAX_IMPORTED];
  size_t      code_offset;        // where the GLSL starts in the file: just after the header
  int         code_line;          // the file's line (from 1) at code_offset
} IsfDesc;

// Reads the header of a .fs file's text (bytes bytes, need not be terminated) into
// *desc. dir is the folder of the file ("" or "data/scenes"), for the imported images'
// resolved paths. 1 read; 0 refused (why). Pure: no file, no GL.
int IsfParseHeader(const char* text, size_t bytes, const char* dir, IsfDesc* desc,
                   char* why, size_t why_size);
// Each imported image must be a regular file: 1 all are; 0 refused with
// `imported image "NAME": PATH: reason`.
int IsfCheckImported(const IsfDesc* desc, char* why, size_t why_size);

// ---------------------------------------------------------------- values of one frame
typedef struct {
  GLuint texture;                 // a GL_TEXTURE_2D; 0 reads black
  int    width, height;           // the picture's size in pixels (IMG_SIZE)
  int    flipped;                 // 1: stored upside down (its first row is the picture's top)
  // A sub-rectangle: the picture's corner (x, y) in texels of a texture of
  // tex_width x tex_height, counted in the texture's own rows. tex_width 0: the
  // picture is the whole texture.
  int    x, y, tex_width, tex_height;
} IsfImage;

typedef struct {
  const float* samples;           // rows x columns floats, row after row
  int          rows;              // channels
  int          columns;           // samples (audio) or bins (audioFFT, low first)
} IsfAudio;

typedef struct {
  float    f[4];                  // float: f[0]; point2D: f[0..1]; color: f[0..3]
  int      i;                     // long: the value; bool: 0 or 1; event: 1 on the frame it fires
  IsfImage image;                 // image inputs
  // audio: samples -1..1, stored as 0.5 + s / 2 (silence reads 0.5); audioFFT:
  // magnitudes as given. With MAX the host averages each row down to MAX columns.
  IsfAudio audio;
} IsfValue;

// Every input at its DEFAULT (images and audio empty): values has desc->input_count
// entries. The caller starts from these and sets what it drives.
void IsfDefaultValues(const IsfDesc* desc, IsfValue* values);

typedef struct {
  GLuint          framebuffer;    // where the last pass draws (0: the window)
  int             width, height;  // the output's size: $WIDTH, $HEIGHT
  double          time;           // TIME, s
  double          time_delta;     // TIMEDELTA, s (0 on the first frame and after a seek)
  int             frame_index;    // FRAMEINDEX (0 on the first frame)
  float           date[4];        // DATE: year, month, day, seconds within the day
  const IsfValue* values;         // one per input, in the description's order
  const IsfImage* imported;       // one per imported image; may be NULL (all black)
} IsfFrame;

// ---------------------------------------------------------------- size expressions (pure)
typedef struct IsfSizes IsfSizes;
// Compiles every pass's WIDTH and HEIGHT and evaluates them once with the defaults at
// width x height, against max_side (the GL's largest texture; 0: no bound but the
// byte budget). NULL: refused (`pass 1: WIDTH "$WIDTH/" does not evaluate: ...`).
IsfSizes* IsfCompileSizes(const IsfDesc* desc, int width, int height, int max_side,
                          char* why, size_t why_size);
// Each pass's size for an output of width x height and these input values, into
// sizes[pass][0..1]: at least 1, whole pixels (floor). A pass without a target has the
// output's size. 0 refused: a result that is not finite or above max_side, or buffers
// past ISF_MAX_BUFFER_BYTES. No allocation.
int  IsfEvalSizes(IsfSizes* s, int width, int height, const IsfValue* values,
                  int sizes[][2], char* why, size_t why_size);
void IsfFreeSizes(IsfSizes* s);

// ---------------------------------------------------------------- scenes (GL)
typedef struct IsfScene IsfScene;

// Loads fs_path (and the .vs of the same base name, if it exists) and builds it for a
// first output of width x height. NULL: refused (why). GL thread.
IsfScene*      IsfLoad(const char* fs_path, int width, int height, char* why, size_t why_size);
const IsfDesc* IsfDescription(const IsfScene* scene);
int            IsfGLSLVersion(const IsfScene* scene);   // the #version the scene was built with
// Draws one frame (see the contract). 1 drawn; 0 refused for this frame (a size that
// does not evaluate or is too large: why), nothing drawn and nothing changed.
int            IsfDraw(IsfScene* scene, const IsfFrame* frame, char* why, size_t why_size);
void           IsfRelease(IsfScene* scene);                     // NULL is fine

// ---------------------------------------------------------------- memory, for the capture
int  IsfKeepsMemory(const IsfScene* scene);   // 1: something lives from frame to frame
void IsfClearMemory(IsfScene* scene);         // every such buffer to transparent black
int  IsfMemoryCount(const IsfScene* scene);   // buffers that live from frame to frame

typedef struct {
  const char* name;               // the pass's TARGET
  int         width, height;      // its size now
  int         is_float;           // 1: 4 floats per pixel, else 4 bytes
  size_t      bytes;              // width x height x 4 x (4 or 1)
} IsfMemoryInfo;

// Buffer i (0..IsfMemoryCount-1): what it is (1), or 0 for no such buffer.
int  IsfMemory(const IsfScene* scene, int i, IsfMemoryInfo* info);
// Its exact content, rows bottom to top, RGBA: bytes must be IsfMemory's bytes. 1 read.
int  IsfReadMemory(IsfScene* scene, int i, void* data, size_t bytes);
// Puts content read by IsfReadMemory back (width x height as read; the buffer takes
// that size until the next frame's size applies). 1 written; 0 refused (why).
int  IsfWriteMemory(IsfScene* scene, int i, int width, int height, const void* data,
                    size_t bytes, char* why, size_t why_size);

#endif
