// The FreeType engine adapter: TrueType and OpenType faces from the font area or from a
// caller's buffer, cairo font faces over them, metrics, text widths and face names.
//
// Threads: any. One FreeType library serves the process, and every call of this adapter
// into FreeType runs under the adapter's mutex (FreeType's library and faces are not safe
// to share between threads unlocked).
//
// Each engine face keeps two FreeType faces over the same data: its own, which metrics,
// measuring and names use (set to the font's pixel size first, so the answers never depend
// on the size something last drew at), and one it hands to cairo, which cairo sizes and
// loads under its own lock. The two never meet, so neither disturbs the other. cairo may
// keep its face past the last release of it (in its cache of scaled fonts); its FreeType
// face goes when cairo finally lets go, and the library goes after its last face.
#include "font_internal.h"

#include "sdk_ini.h"
#include "sdk_rdfs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// A library with the number of faces still open on it; a finalised library goes with its
// last face.
struct FtLibrary {
  FT_Library library = nullptr;
  int faces = 0;
  bool finalized = false;
};

// One engine face.
struct FtFace {
  FtLibrary *owner = nullptr;
  FT_Face face = nullptr;  // metrics, measuring, names
  int refs = 1;            // the engine's, plus one while cairo holds a face made here
  bool memory = false;
  std::string path;
  const FT_Byte *data = nullptr;
  FT_Long length = 0;
  FT_Face cairoFace = nullptr;  // opened for cairo on its first face, kept while this lives
};

struct Adapter {
  std::recursive_mutex mutex;
  FtLibrary *current = nullptr;
};

Adapter &adapter() {
  static Adapter a;
  return a;
}

const cairo_user_data_key_t kCairoFaceKey{};

// ---- FreeType reads path faces through the resource layer ----

unsigned long rdfsStreamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer, unsigned long count) {
  auto *file = static_cast<RdfsFile *>(stream->descriptor.pointer);
  if (!file || offset > stream->size) return count ? 0 : 1;
  if (sdk_rdfs_seek(file, static_cast<int>(offset), 0) != 0) return count ? 0 : 1;
  if (count == 0) return 0;  // a seek: 0 for success
  const int want = static_cast<int>(std::min<unsigned long>(count, INT_MAX));
  const int got = sdk_rdfs_read(file, buffer, want);
  return got > 0 ? static_cast<unsigned long>(got) : 0;
}

void rdfsStreamClose(FT_Stream stream) {
  if (auto *file = static_cast<RdfsFile *>(stream->descriptor.pointer)) sdk_rdfs_close(file);
  delete stream;
}

// Opens face 0 of a font-area file. Called with the adapter mutex held.
FT_Face openPathFace(FT_Library library, const char *path) {
  RdfsFile *file = sdk_rdfs_open(path, RDFS_TYPE_FONT);
  if (!file) return nullptr;
  const int size = sdk_rdfs_get_size(file);
  auto *stream = new (std::nothrow) FT_StreamRec();
  if (!stream || size <= 0) {
    delete stream;
    sdk_rdfs_close(file);
    return nullptr;
  }
  stream->size = static_cast<unsigned long>(size);
  stream->descriptor.pointer = file;
  stream->read = rdfsStreamRead;
  stream->close = rdfsStreamClose;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = stream;
  FT_Face face = nullptr;
  // FreeType closes the stream (and so frees it) itself when the open fails.
  if (FT_Open_Face(library, &args, 0, &face) != 0) return nullptr;
  return face;
}

FT_Face openSourceFace(const FtFace *f) {
  FT_Face face = nullptr;
  if (f->memory) {
    if (FT_New_Memory_Face(f->owner->library, f->data, f->length, 0, &face) != 0) return nullptr;
    return face;
  }
  return openPathFace(f->owner->library, f->path.c_str());
}

// Drops one face's hold on its library. Called with the adapter mutex held.
void releaseLibrary(FtLibrary *owner) {
  if (--owner->faces == 0 && owner->finalized) {
    FT_Done_FreeType(owner->library);
    delete owner;
  }
}

// Drops one reference to an engine face. Called with the adapter mutex held.
void unref(FtFace *f) {
  if (--f->refs > 0) return;
  if (f->face) FT_Done_Face(f->face);
  if (f->cairoFace) FT_Done_Face(f->cairoFace);
  FtLibrary *owner = f->owner;
  delete f;
  releaseLibrary(owner);
}

FtFace *newFace(FtLibrary *owner, FT_Face face) {
  auto *f = new (std::nothrow) FtFace();
  if (!f) {
    FT_Done_Face(face);
    return nullptr;
  }
  f->owner = owner;
  f->face = face;
  ++owner->faces;
  return f;
}

// cairo lets go of a cairo face made here: its hold on the engine face goes.
void onCairoFaceGone(void *data) {
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  unref(static_cast<FtFace *>(data));
}

FtFace *faceOf(const GraphicsFont *font) { return font ? static_cast<FtFace *>(font->face) : nullptr; }

// Sets our own face to the font's pixel size. Only this adapter sizes that face, so a face
// already at the size is left as it is (setting a size runs the font's hinting program).
// Called with the adapter mutex held.
bool sizeFace(FT_Face face, const GraphicsFont *font) {
  const int size = std::clamp(font->pixelSize, 1, 255);
  if (face->size && face->size->metrics.x_ppem == size && face->size->metrics.y_ppem == size) return true;
  return FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0;
}

// ---- Operations ----

void *ftInit(void) {
  Adapter &a = adapter();
  std::lock_guard<std::recursive_mutex> guard(a.mutex);
  if (a.current) return a.current->library;
  auto *owner = new (std::nothrow) FtLibrary();
  if (!owner || FT_Init_FreeType(&owner->library) != 0) {
    delete owner;
    FONT_LOG(7, "[font][freetype][_create] failed.\n");
    return nullptr;
  }
  a.current = owner;
  return owner->library;
}

void ftFinalize(void) {
  Adapter &a = adapter();
  std::lock_guard<std::recursive_mutex> guard(a.mutex);
  FtLibrary *owner = a.current;
  a.current = nullptr;
  if (!owner) return;
  owner->finalized = true;
  if (owner->faces == 0) {
    FT_Done_FreeType(owner->library);
    delete owner;
  }
}

void *ftCreateFaceFromFile(const char *path) {
  Adapter &a = adapter();
  std::lock_guard<std::recursive_mutex> guard(a.mutex);
  if (!a.current || !path) return nullptr;
  FT_Face face = openPathFace(a.current->library, path);
  if (!face) return nullptr;
  FtFace *f = newFace(a.current, face);
  if (f) f->path = path;
  return f;
}

void *ftCreateDefaultFace(void) {
  const char *configured = sdk_ini_getString("file-freetype-name");
  if (configured && configured[0]) {
    if (RdfsFile *file = sdk_rdfs_open(configured, RDFS_TYPE_FONT)) {
      sdk_rdfs_close(file);
      return ftCreateFaceFromFile(configured);
    }
  }
  return ftCreateFaceFromFile("yhFont.ttf");
}

void *ftCreateFaceFromParam(const FontSourceParam *param) {
  if (!param || param->src_type != FONT_SOURCE_MEMORY || !param->data || param->length <= 0) return nullptr;
  Adapter &a = adapter();
  std::lock_guard<std::recursive_mutex> guard(a.mutex);
  if (!a.current) return nullptr;
  FT_Face face = nullptr;
  const auto *data = static_cast<const FT_Byte *>(param->data);
  if (FT_New_Memory_Face(a.current->library, data, param->length, 0, &face) != 0) return nullptr;
  FtFace *f = newFace(a.current, face);
  if (f) {
    f->memory = true;
    f->data = data;
    f->length = param->length;
  }
  return f;
}

void ftDestroyFace(void *face) {
  if (!face) return;
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  unref(static_cast<FtFace *>(face));
}

cairo_font_face_t *ftCreateCairoFontFace(GraphicsFont *font) {
  FtFace *f = faceOf(font);
  if (!f) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  if (!f->cairoFace && !(f->cairoFace = openSourceFace(f))) return nullptr;
  // cairo hands out one face per FreeType face while it lives: a new reference to it, or a
  // new face that holds the engine face until cairo lets go of it.
  cairo_font_face_t *cairo = cairo_ft_font_face_create_for_ft_face(f->cairoFace, 0);
  if (cairo_font_face_status(cairo) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairo);
    return nullptr;
  }
  if (!cairo_font_face_get_user_data(cairo, &kCairoFaceKey)) {
    if (cairo_font_face_set_user_data(cairo, &kCairoFaceKey, f, onCairoFaceGone) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(cairo);
      return nullptr;
    }
    ++f->refs;
  }
  FONT_LOG(7, "[font][freetype][fm_freetype_create_cairo_font] use download memory create: cairface:0x%x.\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(cairo)));
  return cairo;
}

void ftDestroyCairoFontFace(cairo_font_face_t *face) {
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  cairo_font_face_destroy(face);
}

int ftGetFontMetrics(GraphicsFont *font, GraphicsFontMetrics *m) {
  FtFace *f = faceOf(font);
  if (!f || !m) return 0;
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  FT_Face face = f->face;
  if (!sizeFace(face, font)) return 0;
  const FT_Size_Metrics &s = face->size->metrics;
  m->ascent = static_cast<int32_t>(s.ascender >> 6);
  m->descent = static_cast<int32_t>((-s.descender) >> 6);
  m->height = static_cast<int32_t>(s.height >> 6);
  m->lineGap = static_cast<int32_t>((s.height - s.ascender + s.descender) >> 6);
  m->lineSpacing = m->lineGap + m->ascent + m->descent + 1;
  m->maxAdvance = static_cast<int32_t>(s.max_advance >> 6);

  const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const int unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1;
  const bool haveX = os2 && os2->version != 0xFFFF && os2->sxHeight != 0;
  const bool haveAvg = os2 && os2->version != 0xFFFF && os2->xAvgCharWidth != 0;
  bool loadedX = false;
  if (!haveX || !haveAvg)
    loadedX = FT_Load_Glyph(face, FT_Get_Char_Index(face, 'x'), FT_LOAD_DEFAULT) == 0;
  if (haveX)
    m->xHeight = static_cast<int32_t>(static_cast<long>(os2->sxHeight) * s.y_ppem / unitsPerEm);
  else
    m->xHeight = loadedX ? static_cast<int32_t>(face->glyph->metrics.height >> 6) : 0;
  if (haveAvg)
    m->avgCharWidth = static_cast<int32_t>(static_cast<long>(os2->xAvgCharWidth) * s.x_ppem / unitsPerEm);
  else
    m->avgCharWidth = loadedX ? static_cast<int32_t>(face->glyph->advance.x >> 6) : 0;
  return 1;
}

int ftMeasureText(GraphicsFont *font, const uint16_t *text, int count) {
  FtFace *f = faceOf(font);
  if (!f || !text || count <= 0) return 0;
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  FT_Face face = f->face;
  if (!sizeFace(face, font)) return 0;
  const bool bold = font->weight > 3;
  int spaceAdvance = -1;  // loaded once, on the first glyph that fails
  long width = 0;
  for (int i = 0; i < count; ++i) {
    // A character the face has no glyph for counts like a space, as does one that fails
    // to load; 4 pixels when the space fails too.
    long advance;
    const FT_UInt glyph = FT_Get_Char_Index(face, text[i]);
    if (glyph != 0 && FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) == 0) {
      advance = face->glyph->advance.x >> 6;
    } else {
      if (spaceAdvance < 0) {
        const FT_UInt space = FT_Get_Char_Index(face, ' ');
        spaceAdvance = space != 0 && FT_Load_Glyph(face, space, FT_LOAD_DEFAULT) == 0
                           ? static_cast<int>(face->glyph->advance.x >> 6)
                           : 4;
      }
      advance = spaceAdvance;
    }
    width += advance + font->letterSpacing + (bold ? 1 : 0);
    if (text[i] == 0x20) width += font->wordSpacing;
  }
  return static_cast<int>(std::clamp<long>(width, INT_MIN, INT_MAX));
}

int ftGetFontHash(GraphicsFont *font) {
  return font->pixelSize + font->familyId * 1369 + font->italic * 37 + 861101;
}

void ftDrawText(cairo_t *, GraphicsFont *, const uint16_t *, int, int, int, int) {}

int ftGetNameCount(GraphicsFont *font) {
  FtFace *f = faceOf(font);
  if (!f) return 0;
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  return static_cast<int>(FT_Get_Sfnt_Name_Count(f->face));
}

// Language ids whose full names are taken: English of the US, Australia, Belize, Canada,
// the Caribbean, Ireland, India, Jamaica, Malaysia, New Zealand, the Philippines, Singapore,
// South Africa, Trinidad, the UK and Zimbabwe, and Chinese of the PRC.
constexpr FT_UShort kNameLanguages[] = {1033, 2052, 3081, 10249, 4105, 9225, 16393, 6153, 8201,
                                        17417, 5129, 13321, 18441, 7177, 11273, 2057, 12297};

int ftGetName(GraphicsFont *font, int index, void *buffer, int bytes, int *encoding) {
  if (buffer && bytes > 0) static_cast<char *>(buffer)[0] = 0;
  if (encoding) *encoding = 0;
  FtFace *f = faceOf(font);
  if (!f || !buffer || bytes < 2) return 0;
  std::lock_guard<std::recursive_mutex> guard(adapter().mutex);
  if (index < 0 || index >= static_cast<int>(FT_Get_Sfnt_Name_Count(f->face))) return 0;
  FT_SfntName name{};
  if (FT_Get_Sfnt_Name(f->face, static_cast<FT_UInt>(index), &name) != 0) return 0;
  if (name.platform_id != TT_PLATFORM_MICROSOFT || name.encoding_id != TT_MS_ID_UNICODE_CS ||
      name.name_id != TT_NAME_ID_FULL_NAME || name.string_len < 1 || name.string_len > 127)
    return 0;
  if (std::find(std::begin(kNameLanguages), std::end(kNameLanguages), name.language_id) == std::end(kNameLanguages))
    return 0;
  const int room = bytes / 2;
  const int units = std::min(static_cast<int>(name.string_len / 2), room);
  auto *out = static_cast<uint16_t *>(buffer);
  for (int i = 0; i < units; ++i)
    out[i] = static_cast<uint16_t>(name.string[2 * i] << 8 | name.string[2 * i + 1]);
  if (encoding) *encoding = 2;
  return units;
}

const FontEngineOps kFreeTypeOps = {
    ftInit,
    ftFinalize,
    ftCreateDefaultFace,
    ftCreateFaceFromFile,
    ftCreateFaceFromParam,
    ftDestroyFace,
    ftCreateCairoFontFace,
    ftDestroyCairoFontFace,
    ftGetFontMetrics,
    ftMeasureText,
    ftGetFontHash,
    ftDrawText,
    nullptr,
    nullptr,
    ftGetNameCount,
    ftGetName,
    "freetype",
};

}  // namespace

const FontEngineOps *fm_freetype_operations(void) { return &kFreeTypeOps; }
