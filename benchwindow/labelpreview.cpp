// The preview dialog: a drawn label as its image, scaled to the screen, a template as its filled
// text.
#include "benchwindow/labelpreview.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

// Builds the whole dialog at once, keeping neither the request nor the values. An empty template
// path sends the request to be drawn as an image; any other path has that template read and filled
// as text. Each way yields one widget, placed above the Close button, and a step that fails yields
// its reason as text instead, so the dialog opens with something to read either way.
LabelPreview::LabelPreview(const LabelRequest &request, const LabelValues &values, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Label of Row %1").arg(values.row));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(request.templatePath.isEmpty() ? drawn(request, values)
                                                     : filled(request, values));
    layout->addWidget(buttons);
    // Close has the reject role, so the button box reports it as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QWidget *LabelPreview::drawn(const LabelRequest &request, const LabelValues &values)
{
    // Holds either the size or the reason it was refused; the std::get further down relies on this
    // early return.
    const auto size = parseLabelSize(request.size);
    if (const auto *reason = std::get_if<QString>(&size))
        return refused(*reason);
    const DrawnLabel png = drawLabel({values.row, values.settings, values.plan, values.bench},
                                     std::get<LabelSize>(size), request.dpi, LabelFormat::Png);
    if (const auto *reason = std::get_if<QString>(&png))
        return refused(*reason);
    QImage image = QImage::fromData(std::get<QByteArray>(png), "PNG");
    // A label at 600 dpi would not fit the screen dot for dot.
    const QSize room = screen()->availableGeometry().size() * 0.6;
    // Only shrinks: a smaller label keeps its own dots. With 1920x1080 available the room is
    // 1152x648, so a 2400x1200 image becomes 1152x576.
    if (image.width() > room.width() || image.height() > room.height())
        image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto *picture = new QLabel(this);
    picture->setAccessibleName(QStringLiteral("Label preview"));
    picture->setAccessibleDescription(
        QStringLiteral("%1 at %2 dpi").arg(std::get<LabelSize>(size).text()).arg(request.dpi));
    picture->setPixmap(QPixmap::fromImage(image));
    picture->setFrameShape(QFrame::Box);
    return picture;
}

QWidget *LabelPreview::filled(const LabelRequest &request, const LabelValues &values)
{
    const auto label = LabelTemplate::read(request.templatePath);
    // Reading can find several faults at once, shown one to a line.
    if (const auto *faults = std::get_if<QStringList>(&label))
        return refused(faults->join(u'\n'));
    const auto bytes = std::get<LabelTemplate>(label).fill(values);
    if (const auto *reason = std::get_if<QString>(&bytes))
        return refused(*reason);
    auto *text = new QPlainTextEdit(this);
    text->setAccessibleName(QStringLiteral("Label preview"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Bytes that are not valid UTF-8 appear as replacement characters, so the text can differ from
    // the filled bytes there.
    text->setPlainText(QString::fromUtf8(std::get<QByteArray>(bytes)));
    // Room for sixty digits by sixteen lines; longer lines scroll, as wrapping is off.
    text->setMinimumSize(text->fontMetrics().horizontalAdvance(u'0') * 60,
                         text->fontMetrics().lineSpacing() * 16);
    return text;
}

QWidget *LabelPreview::refused(const QString &reason)
{
    auto *text = new QLabel(reason, this);
    text->setAccessibleName(QStringLiteral("Label preview"));
    text->setWordWrap(true);
    return text;
}
