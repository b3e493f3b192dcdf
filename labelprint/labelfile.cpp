// A label's file name made safe, and its write by a temporary file renamed into place.
#include "labelprint/labelfile.h"

#include <QDir>
#include <QSaveFile>

namespace {

// '/' becomes "%2F" and a line feed "%0A", padded to two digits. '%' becomes "%25", so that a name
// already holding "%2F" stays distinct from one holding '/'.
QString fileSafe(const QString &text)
{
    QString safe;
    for (const QChar c : text) {
        if (c == u'/' || c == u'%' || c.category() == QChar::Other_Control)
            safe += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            safe += c;
    }
    return safe;
}

} // namespace

QString labelFileName(const Label &label)
{
    // Both values go in through one arg() call: with two, the "%2" of an escaped "%2F" would be
    // taken for the row's place.
    QString name =
        QStringLiteral("%1-row-%2").arg(fileSafe(label.plan), QString::number(label.row));
    if (!label.suffix.isEmpty())
        name += u'.' + fileSafe(label.suffix);
    return name;
}

PrintAnswer saveLabel(const QString &folder, const Label &label, const QDeadlineTimer &deadline)
{
    const QString path = QDir(folder).filePath(labelFileName(label));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(label.bytes) != label.bytes.size())
        return {false, QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString())};
    // Checked after the write and just before the rename, the last point at which the label can
    // still be withdrawn. The late answer has no text, as LabelPrinter words it.
    if (deadline.hasExpired()) {
        file.cancelWriting();
        return {false, {}, true};
    }
    if (!file.commit())
        return {false, QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString())};
    return {true, path};
}
