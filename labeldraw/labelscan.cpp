// A label's QR text parsed back into its row, settings and unit, each value unescaped.
#include "labeldraw/labelscan.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <set>

namespace {
// The first field must equal this exactly, case included. Anything else is taken for a unit's own
// code, not for a faulty label.
const QString Form = QStringLiteral("TOLVANE1");

// The value as labelCodeText() escaped it, or nothing when a '%' starts no escape it writes.
std::optional<QString> unescaped(const QString &value)
{
    QString plain;
    // One pass, so what an escape yields is never read again: "%253B" becomes "%3B", not ";".
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'%') {
            plain += value[i];
            continue;
        }
        // A '%' too near the end gives a shorter text here, which matches no escape. Lower-case
        // digits, as in "%3b", are accepted.
        const QString escape = value.mid(i + 1, 2).toUpper();
        if (escape == QLatin1String("25"))
            plain += u'%';
        else if (escape == QLatin1String("3B"))
            plain += u';';
        else if (escape == QLatin1String("3D"))
            plain += u'=';
        else
            return std::nullopt;
        i += 2;
    }
    return plain;
}

BadLabelScan bad(const QString &why)
{
    return {QStringLiteral("not a label's code as Tolvane prints it: %1").arg(why)};
}
} // namespace

LabelScan readLabelScan(const QString &code)
{
    // Split before unescaping, since a ';' inside a value still stands as "%3B" here. An empty
    // code gives one empty field, so there is always a first.
    QStringList fields = code.split(u';');
    if (fields.constFirst() != Form)
        return ScannedUnit{code};
    fields.removeFirst();
    ScannedLabel label;
    // The names seen so far, which refuse a repeat and show at the end what is absent.
    std::set<QString> named;
    for (const QString &field : std::as_const(fields)) {
        const QStringList parts = field.split(u'=');
        // A value's own '=' is still "%3D" here, so a good field has exactly two parts. A trailing
        // ';' leaves an empty field, which is refused.
        if (parts.size() != 2)
            return bad(QStringLiteral("'%1' is no NAME=VALUE").arg(field));
        const QString &name = parts[0];
        if (!named.insert(name).second)
            return bad(QStringLiteral("%1 twice").arg(name));
        const std::optional<QString> value = unescaped(parts[1]);
        if (!value)
            return bad(QStringLiteral("%1 has a '%' that escapes nothing").arg(name));
        if (name == QLatin1String("row")) {
            bool number = false;
            // An empty value fails the conversion, so the test below never asks it for a front
            // character.
            label.row = value->toInt(&number);
            // A sign is no part of a line number as the label writes it.
            if (!number || label.row <= 0 || !value->front().isDigit())
                return bad(QStringLiteral("row '%1' is no line of a plan").arg(*value));
            continue;
        }
        if (name == QLatin1String("unit")) {
            // An empty unit in the result means that the label named none, so one written out
            // empty is refused.
            if (value->isEmpty())
                return bad(QStringLiteral("its unit is empty"));
            label.unit = *value;
            continue;
        }
        const auto &settings = settingFields();
        const auto setting = std::find_if(settings.begin(), settings.end(),
                                          [&](const SettingField &f) { return f.name == name; });
        if (setting == settings.end())
            return bad(QStringLiteral("it names %1, which a label does not").arg(name));
        // The table's pointer to member picks the setting to fill. An empty value is kept as it
        // is.
        label.settings.*setting->member = *value;
    }
    // The row and every setting are required; the unit may be absent.
    if (!named.contains(QStringLiteral("row")))
        return bad(QStringLiteral("it names no row"));
    for (const SettingField &field : settingFields()) {
        if (!named.contains(field.name))
            return bad(QStringLiteral("it has no %1").arg(field.name));
    }
    return label;
}
