// Texts as libpq takes and gives them.
#pragma once

#include <QByteArrayList>
#include <QString>

#include <vector>

// The texts as libpq takes a list of them, ended by a null.
inline std::vector<const char *> cTexts(const QByteArrayList &texts)
{
    std::vector<const char *> pointers;
    for (const QByteArray &text : texts)
        pointers.push_back(text.constData());
    pointers.push_back(nullptr);
    return pointers;
}

inline QString textOf(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}
