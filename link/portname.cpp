// COMn as /dev/ttyS(n-1), a port's label with both its names, and a typed name's ends.
#include "link/portname.h"

#include <QRegularExpression>

QString systemPortName(const QString &name)
{
#ifdef Q_OS_WIN
    return name;
#else
    // Without a leading zero and with at most six digits, the number is at least 1 and fits an
    // int, so the subtraction below cannot go negative; "COM0" comes back unchanged.
    static const QRegularExpression comPort(QStringLiteral("^COM([1-9][0-9]{0,5})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comPort.match(name);
    if (!match.hasMatch())
        return name;
    return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
#endif
}

QString portLabel(const QString &name)
{
    const QString system = systemPortName(name);
    return system == name ? name : QStringLiteral("%1 (%2)").arg(name, system);
}

QString trimmedPortName(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Compares UTF-16 units, so a non-breaking space stays. Text of blanks alone stops at begin ==
    // end and gives an empty name.
    while (begin < end && text[begin].unicode() <= ' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= ' ')
        --end;
    return text.mid(begin, end - begin);
}
