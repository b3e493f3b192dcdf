// JSON strings escaped and objects written member by member.
#include "transaction/jsontext.h"

#include <QStringList>

QString jsonString(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            quoted += QStringLiteral("\\\"");
            break;
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    return quoted + u'"';
}

QString jsonObject(const std::vector<JsonMember> &members)
{
    QStringList texts;
    for (const JsonMember &member : members) {
        // No value gives null, whatever isNumber says. A number goes out unquoted and unchecked,
        // so whoever sets isNumber must make sure that the text is a valid JSON number; everything
        // else is quoted and escaped.
        const QString value = !member.value     ? QStringLiteral("null")
                              : member.isNumber ? *member.value
                                                : jsonString(*member.value);
        texts << jsonString(member.key) + QStringLiteral(": ") + value;
    }
    return u'{' + texts.join(QStringLiteral(", ")) + u'}';
}
