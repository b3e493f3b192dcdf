// The labels' text as glyph outlines (OutlineFont), with FreeType and fontconfig.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <memory>
#include <variant>

struct FT_LibraryRec_;
struct FT_FaceRec_;

// Text as the outlines of a font's glyphs, read with FreeType: a path that draws the same on an
// image and in a PDF, and that needs no QGuiApplication, which the command line has none of.
class OutlineFont {
public:
    // The font that fontconfig gives for a pattern ("Liberation Sans:bold"), or why there is
    // none.
    static std::variant<OutlineFont, QString> load(const QString &pattern);

    // A text at an em of 1: its outline on a baseline at 0, y growing down, and the box it takes,
    // its advance by the font's ascent and descent and every glyph's ink within it.
    struct Run {
        QPainterPath path;
        QRectF box;
    };
    Run run(const QString &text) const;

private:
    struct Release {
        void operator()(FT_LibraryRec_ *library) const;
        void operator()(FT_FaceRec_ *face) const;
    };
    OutlineFont() = default;

    // The face goes before the library it was made by.
    std::unique_ptr<FT_LibraryRec_, Release> m_library;
    std::unique_ptr<FT_FaceRec_, Release> m_face;
};
