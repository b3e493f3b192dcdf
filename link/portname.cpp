#include "portname.h"

#include <QRegularExpression>

QString systemPortName(const QString &name)
{
#ifdef Q_OS_WIN
    return name;
#else
    static const QRegularExpression comPort(QStringLiteral("^COM([1-9][0-9]{0,5})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comPort.match(name);
    if (!match.hasMatch())
        return name;
    return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
#endif
}
