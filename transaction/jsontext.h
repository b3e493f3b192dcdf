// The JSON the command words print: texts quoted, and objects with their members in order.
#pragma once

#include <QString>

#include <optional>
#include <vector>

// JSON is written here by hand, not with QJsonDocument: QJsonObject sorts its keys, and the order
// of the members is part of what the command line prints (the settings in the window's order, a
// port's name first), which scripts and readers rely on.

// One member of a JSON object: a text, a number written as it stands, or null.
struct JsonMember {
    QString key;
    std::optional<QString> value;
    bool isNumber = false;
};

// The text as a JSON string, quoted, with quotes, backslashes and control characters escaped.
QString jsonString(const QString &text);

// The members as one JSON object on one line, in their order.
QString jsonObject(const std::vector<JsonMember> &members);
