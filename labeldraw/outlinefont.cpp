// OutlineFont: a font found through fontconfig, and a run of text as its glyphs' outlines.
#include "labeldraw/outlinefont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace {
struct FcPatternRelease {
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, FcPatternRelease>;

// The file and face index fontconfig matches to a pattern, preferring outlines to bitmaps.
std::variant<std::pair<QByteArray, int>, QString> fontFile(const QString &name)
{
    // The UTF-8 bytes are a temporary that lives until the parse has returned.
    const Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(name.toUtf8().data())));
    if (!pattern)
        return QStringLiteral("'%1' is not a font pattern").arg(name);
    // Added before the substitutions, which complete the pattern, configuration first and defaults
    // second, as FcFontMatch needs them.
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // The match is the nearest font installed, so a family that is not there usually gives another
    // font and no error.
    const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8 *file = nullptr;
    int index = 0;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch)
        return QStringLiteral("no font is installed for '%1'").arg(name);
    // The index stays 0, the file's first face, when the match carries none.
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    // The file's name belongs to the match, so it is copied before the match is released.
    return std::pair{QByteArray(reinterpret_cast<const char *>(file)), index};
}

// A glyph's outline, in font units, into a path at an offset along the baseline.
struct Pen {
    QPainterPath *path;
    double x;
    // FreeType's y grows up and the path's grows down: with x at 500, the point (100, 700) lands
    // at (600, -700).
    QPointF at(const FT_Vector *point) const { return {x + double(point->x), -double(point->y)}; }
};

// This and the next three are called by FT_Outline_Decompose, with run()'s Pen as user. Returning
// 0 lets it go on; any other value would stop it.
int moveTo(const FT_Vector *to, void *user)
{
    const auto *pen = static_cast<Pen *>(user);
    pen->path->moveTo(pen->at(to));
    return 0;
}

int lineTo(const FT_Vector *to, void *user)
{
    const auto *pen = static_cast<Pen *>(user);
    pen->path->lineTo(pen->at(to));
    return 0;
}

int conicTo(const FT_Vector *control, const FT_Vector *to, void *user)
{
    const auto *pen = static_cast<Pen *>(user);
    pen->path->quadTo(pen->at(control), pen->at(to));
    return 0;
}

int cubicTo(const FT_Vector *control1, const FT_Vector *control2, const FT_Vector *to, void *user)
{
    const auto *pen = static_cast<Pen *>(user);
    pen->path->cubicTo(pen->at(control1), pen->at(control2), pen->at(to));
    return 0;
}
} // namespace

void OutlineFont::Release::operator()(FT_LibraryRec_ *library) const
{
    FT_Done_FreeType(library);
}

void OutlineFont::Release::operator()(FT_FaceRec_ *face) const
{
    FT_Done_Face(face);
}

std::variant<OutlineFont, QString> OutlineFont::load(const QString &pattern)
{
    const auto file = fontFile(pattern);
    if (const auto *reason = std::get_if<QString>(&file))
        return *reason;
    const auto &[path, index] = std::get<std::pair<QByteArray, int>>(file);
    OutlineFont font;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return QStringLiteral("FreeType cannot start");
    // Owned from here on, so that each early return below releases it.
    font.m_library.reset(library);
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.constData(), index, &face) != 0)
        return QStringLiteral("the font %1 cannot be read").arg(QString::fromLocal8Bit(path));
    font.m_face.reset(face);
    // run() divides by the units per em, so a face without them is refused here.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0)
        return QStringLiteral("the font %1 has no outlines").arg(QString::fromLocal8Bit(path));
    return font;
}

// Works in font units throughout and scales to an em of 1 at the end. Each glyph is loaded into
// the face's one slot, so two threads must not run the same font at once.
OutlineFont::Run OutlineFont::run(const QString &text) const
{
    // The two zeros are the shift and delta, which leave the coordinates as the font has them.
    static constexpr FT_Outline_Funcs Funcs{moveTo, lineTo, conicTo, cubicTo, 0, 0};
    FT_Face face = m_face.get();
    Run run;
    // Contours that overlap, within a glyph or between neighbours, stay filled; the path's default
    // odd-even rule would leave holes there.
    run.path.setFillRule(Qt::WindingFill);
    double x = 0;
    FT_UInt previous = 0;
    // By whole code points, so that a surrogate pair looks up one glyph.
    for (const char32_t character : text.toUcs4()) {
        const FT_UInt glyph = FT_Get_Char_Index(face, character);
        FT_Vector kerning{0, 0};
        if (previous && glyph && FT_HAS_KERNING(face))
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kerning);
        x += double(kerning.x);
        previous = glyph;
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            continue;
        }
        Pen pen{&run.path, x};
        FT_Outline_Decompose(&face->glyph->outline, &Funcs, &pen);
        x += double(face->glyph->advance.x);
    }
    // The descender is negative below the baseline: an ascender of 900 and a descender of -200
    // give a box from -900 to 200, 1100 high. Ink beyond that widens it.
    run.box = QRectF(0, -double(face->ascender), x, double(face->ascender - face->descender))
                  .united(run.path.boundingRect());
    const double em = 1.0 / face->units_per_EM;
    const QTransform toEm = QTransform::fromScale(em, em);
    run.path = toEm.map(run.path);
    run.box = toEm.mapRect(run.box);
    return run;
}
