// A label's template in the printer's own language (LabelTemplate), and the values that go on it.
#pragma once

#include "transaction/settingstext.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

// What goes on one dongle's label.
struct LabelValues {
    int row = 0;
    Settings settings;
    QString plan;
    QString bench;
    // Written as the ledger writes it, in UTC.
    QDateTime time;
    // The dongle's, as scanned; empty when it was not.
    QString unit{};
};

// A label in the printer's own language (ZPL, EPL, TSPL or any text the printer takes), its
// values named in braces as the ledger names its columns: {row}, {local-ip}, {plan}, {time},
// {unit}... "{{" and "}}" are a brace. The text between placeholders goes to the printer byte
// for byte.
class LabelTemplate {
public:
    // The template, or each of its faults in text order, "NAME:LINE:COLUMN: what" (counted from
    // 1, a column a character of UTF-8), NAME as given.
    static std::variant<LabelTemplate, QStringList> parse(const QString &name,
                                                          const QByteArray &text);
    // The same of a file's text, or "PATH: cannot be read: why".
    static std::variant<LabelTemplate, QStringList> read(const QString &path);

    // The placeholders' names, in the order a label lists them.
    static QStringList placeholders();

    // ZPL (it holds ^XA), whose printers take '^' and '~' anywhere in a value as the start of a
    // command.
    bool isZpl() const { return m_zpl; }
    // Its MIME type, as an IPP printer is told it.
    QString mimeType() const
    {
        return m_zpl ? QStringLiteral("application/vnd.zebra-zpl")
                     : QStringLiteral("application/octet-stream");
    }

    // Why a plan or bench of these names cannot go on this label, naming the value; nothing when
    // both can, or the label holds neither. Checked once at the start: the settings, as a plan's
    // reader converts them, never hold such characters.
    std::optional<QString> refusal(const QString &plan, const QString &bench) const;

    // The bytes for the printer, or why a value cannot go on this label.
    std::variant<QByteArray, QString> fill(const LabelValues &values) const;

private:
    std::optional<QString> refusalOf(const LabelValues &values) const;

    // A stretch of the template: text as it is, or the index of a placeholder.
    struct Piece {
        QByteArray text;
        int placeholder = -1;
    };

    std::vector<Piece> m_pieces;
    bool m_zpl = false;
};
