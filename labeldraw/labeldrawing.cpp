// The drawing of a label: its layout in dots, the text fitted to its places, the QR code, and
// the PNG or PDF.
#include "labeldraw/labeldrawing.h"

#include "labeldraw/outlinefont.h"
#include "labeldraw/qrcode.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace {
// Kept clear of the printer's own margin and of where the gap between labels may fall.
constexpr double MarginMm = 1.5;
// 3 dots at 203 dpi: a scanner reads modules of that size off a thermal print.
constexpr double MinModuleMm = 3 * 25.4 / 203;
constexpr int QuietModules = 4;
// The code takes at most this part of the label's longer side, so that the text keeps a place.
constexpr double MaxCodeShare = 0.6;
// The part of its line's height that a text's box takes, the rest the gap to the next line.
constexpr double TextShare = 0.9;

// Lines of one kind are of one type size, that of the one that needs to shrink most.
enum class Kind { Large, Medium, Small };
// Each kind's share of the height, against the others'.
constexpr std::array<double, 3> KindWeights{3, 2, 1.4};

struct TextLine {
    QString text;
    Kind kind;
};

// The row and the local IP large, every other setting after its header, then the unit and where
// the label was made.
std::vector<TextLine> textLines(const DongleLabel &label)
{
    const std::vector<SettingField> &fields = settingFields();
    std::vector<TextLine> lines{{QStringLiteral("row %1").arg(label.row), Kind::Large},
                                {label.settings.*fields.front().member, Kind::Large}};
    for (auto field = fields.begin() + 1; field != fields.end(); ++field)
        lines.push_back({field->header + u' ' + label.settings.*field->member, Kind::Medium});
    if (!label.unit.isEmpty())
        lines.push_back({QStringLiteral("Unit ") + label.unit, Kind::Small});
    QStringList made;
    for (const QString &name : {label.plan, label.bench}) {
        if (!name.isEmpty())
            made << name;
    }
    if (!made.isEmpty())
        lines.push_back({made.join(QStringLiteral(" \u00b7 ")), Kind::Small});
    return lines;
}

// Where everything goes on the label, in dots.
struct Layout {
    QSize dots;
    // The dark modules, a path of whole dots.
    QPainterPath code;
    // The text, each line fitted into its place.
    QPainterPath text;
};

QPainterPath modulesOf(const QrCode &code, QPoint symbolAt, int module)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // A run of dark modules is one rectangle, so that a PDF viewer draws no seams inside it.
    for (int y = 0; y < code.width(); ++y) {
        for (int x = 0; x < code.width();) {
            if (!code.dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < code.width() && code.dark(x, y))
                ++x;
            path.addRect(symbolAt.x() + start * module, symbolAt.y() + y * module,
                         (x - start) * module, module);
        }
    }
    return path;
}

// The largest scale of the run that fits the place.
double scaleToFit(const OutlineFont::Run &run, const QSizeF &place)
{
    const double scale = place.height() / run.box.height();
    return run.box.width() > 0 ? std::min(scale, place.width() / run.box.width()) : scale;
}

// The run at the scale, at the left of the place and in the middle of its height.
QPainterPath placed(const OutlineFont::Run &run, const QRectF &place, double scale)
{
    QTransform transform;
    transform.translate(place.left() - run.box.left() * scale,
                        place.top() + (place.height() - run.box.height() * scale) / 2 -
                            run.box.top() * scale);
    transform.scale(scale, scale);
    return transform.map(run.path);
}

std::variant<QPainterPath, QString> textOf(const DongleLabel &label, const QRect &area)
{
    auto regular = OutlineFont::load(QStringLiteral("Liberation Sans"));
    auto bold = OutlineFont::load(QStringLiteral("Liberation Sans:bold"));
    for (const auto *font : {&regular, &bold}) {
        if (const auto *reason = std::get_if<QString>(font))
            return *reason;
    }
    const std::vector<TextLine> lines = textLines(label);
    double weights = 0;
    for (const TextLine &line : lines)
        weights += KindWeights.at(size_t(line.kind));
    std::vector<OutlineFont::Run> runs;
    std::vector<QRectF> places;
    std::array<double, 3> scales{};
    scales.fill(std::numeric_limits<double>::max());
    double top = area.top();
    for (const TextLine &line : lines) {
        const double height = area.height() * KindWeights.at(size_t(line.kind)) / weights;
        const OutlineFont &font = std::get<OutlineFont>(line.kind == Kind::Large ? bold : regular);
        runs.push_back(font.run(line.text));
        places.emplace_back(area.left(), top, area.width(), height * TextShare);
        double &scale = scales.at(size_t(line.kind));
        scale = std::min(scale, scaleToFit(runs.back(), places.back().size()));
        top += height;
    }
    QPainterPath text;
    text.setFillRule(Qt::WindingFill);
    for (size_t i = 0; i < lines.size(); ++i)
        text.addPath(placed(runs[i], places[i], scales.at(size_t(lines[i].kind))));
    return text;
}

std::variant<Layout, QString> layoutOf(const DongleLabel &label, const LabelSize &size, int dpi)
{
    if (dpi < MinLabelDpi || dpi > MaxLabelDpi) {
        return QStringLiteral("%1 dpi is not %2 to %3 dpi")
            .arg(dpi)
            .arg(MinLabelDpi)
            .arg(MaxLabelDpi);
    }
    if (!size.fits()) {
        return QStringLiteral("a label of %1 is not %2 to %3 mm a side")
            .arg(size.text())
            .arg(MinLabelSideMm)
            .arg(MaxLabelSideMm);
    }
    const std::optional<QrCode> code = QrCode::encode(labelCodeText(label).toUtf8());
    if (!code)
        return QStringLiteral("the settings of row %1 are too long for a QR code").arg(label.row);

    Layout layout{size.dots(dpi), {}, {}};
    const int margin = dotsCovering(MarginMm, dpi);
    const QRect printable =
        QRect(QPoint(0, 0), layout.dots).adjusted(margin, margin, -margin, -margin);
    const bool wide = printable.width() >= printable.height();
    const int shorter = std::min(printable.width(), printable.height());
    const int longer = std::max(printable.width(), printable.height());
    const int side = std::min(shorter, int(longer * MaxCodeShare));
    const int modules = code->width() + 2 * QuietModules;
    const int module = std::max(side, 0) / modules;
    if (module < dotsCovering(MinModuleMm, dpi)) {
        return QStringLiteral("a label of %1 is too small for the QR code of row %2: its %3 "
                              "modules with their quiet zone need %4 mm at least on each side, "
                              "within a margin of %5 mm")
            .arg(size.text())
            .arg(label.row)
            .arg(modules)
            .arg(QString::number(modules * MinModuleMm + 2 * MarginMm, 'f', 1))
            .arg(MarginMm);
    }
    const int codeSide = modules * module;
    // The code at the end of the longer side, in the middle of the shorter one; the text
    // before it.
    QRect codeRect(0, 0, codeSide, codeSide);
    QRect textArea = printable;
    if (wide) {
        codeRect.moveTopRight({printable.right(), printable.top()});
        codeRect.moveTop(printable.top() + (printable.height() - codeSide) / 2);
        textArea.setRight(codeRect.left() - 1);
    } else {
        codeRect.moveBottomLeft({printable.left(), printable.bottom()});
        codeRect.moveLeft(printable.left() + (printable.width() - codeSide) / 2);
        textArea.setBottom(codeRect.top() - 1);
    }
    layout.code =
        modulesOf(*code, codeRect.topLeft() + QPoint(1, 1) * QuietModules * module, module);
    auto text = textOf(label, textArea);
    if (const auto *reason = std::get_if<QString>(&text))
        return *reason;
    layout.text = std::get<QPainterPath>(std::move(text));
    return layout;
}

// The one drawing of a label, on an image or a PDF's page of its size in dots.
void paint(QPaintDevice &device, const Layout &layout)
{
    QPainter painter(&device);
    painter.fillRect(QRect(QPoint(0, 0), layout.dots), Qt::white);
    painter.fillPath(layout.code, Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(layout.text, Qt::black);
}

QImage imageOf(const Layout &layout, int dpi)
{
    QImage image(layout.dots, QImage::Format_Grayscale8);
    const int dotsPerMetre = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    paint(image, layout);
    return image;
}

QByteArray pdfOf(const Layout &layout, const LabelSize &size, int dpi, int row)
{
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&bytes);
        writer.setCreator(QStringLiteral("Tolvane"));
        writer.setTitle(QStringLiteral("row %1").arg(row));
        writer.setResolution(dpi);
        writer.setPageSize(QPageSize(QSizeF(size.widthMm, size.heightMm), QPageSize::Millimeter,
                                     size.text(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        paint(writer, layout);
    }
    return bytes.data();
}
} // namespace

std::variant<QImage, QString> labelImage(const DongleLabel &label, const LabelSize &size, int dpi)
{
    auto layout = layoutOf(label, size, dpi);
    if (const auto *reason = std::get_if<QString>(&layout))
        return *reason;
    return imageOf(std::get<Layout>(layout), dpi);
}

DrawnLabel labelBytes(const DongleLabel &label, const LabelSize &size, int dpi, LabelFormat format)
{
    auto layout = layoutOf(label, size, dpi);
    if (const auto *reason = std::get_if<QString>(&layout))
        return *reason;
    if (format == LabelFormat::Pdf)
        return pdfOf(std::get<Layout>(layout), size, dpi, label.row);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!imageOf(std::get<Layout>(layout), dpi).save(&png, "PNG"))
        return QStringLiteral("the label cannot be made a PNG");
    return png.data();
}
