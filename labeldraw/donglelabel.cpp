// The QR code's text, each value escaped.
#include "labeldraw/donglelabel.h"

namespace {
QString escaped(QString value)
{
    // The escape first, so that the escapes written after it stay as they are.
    return value.replace(u'%', QLatin1String("%25"))
        .replace(u';', QLatin1String("%3B"))
        .replace(u'=', QLatin1String("%3D"));
}
} // namespace

QString labelCodeText(const DongleLabel &label)
{
    QString text = QStringLiteral("TOLVANE1;row=%1").arg(label.row);
    for (const SettingField &field : settingFields())
        text += u';' + field.name + u'=' + escaped(label.settings.*field.member);
    if (!label.unit.isEmpty())
        text += QStringLiteral(";unit=") + escaped(label.unit);
    return text;
}
