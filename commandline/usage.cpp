// The usage: each word's synopsis, the words and the options described, and the exit statuses,
// filled to 79 columns.
#include "commandline/usage.h"

#include "commandline/commandwords.h"
#include "commandline/windowmodule.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {
// The words after the first column, filled to 79 columns, each further line indented.
QString wrapped(const QStringList &words, qsizetype column, qsizetype indent)
{
    // The column is where the caller's line already stands; the text returned does not include
    // that lead.
    QString text;
    for (const QString &word : words) {
        // The 1 is the space before the word. From column 70 a word of 8 letters ends at 79 and
        // stays, while one of 9 goes to the next line. The first word is never moved, and a word
        // too long for a line stands whole on its own.
        if (!text.isEmpty() && column + 1 + word.size() > 79) {
            text += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (!text.isEmpty()) {
            text += u' ';
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text;
}

// Each option with its value and brackets is one part, so a line never breaks inside "[--name
// <value>]". Column 7 is the width of "Usage:" and a space, which the indent in usage() matches
// for the later lines.
QString synopsis(const CommandWord &word)
{
    QStringList parts{QStringLiteral("tolvane")};
    if (!word.name.isEmpty())
        parts << word.name;
    parts << word.arguments;
    for (const QCommandLineOption &option : word.required)
        parts << syntax(option);
    for (const QCommandLineOption &option : word.optional)
        parts << u'[' + syntax(option) + u']';
    return wrapped(parts, 7, 16);
}

QString paragraph(const QString &text)
{
    return wrapped(text.split(u' '), 0, 0) + u'\n';
}

// Each word's exit statuses, once for the words that share them: "Exit status of download,
// upload and ports: ...".
QString exitStatuses()
{
    // A row with statuses opens a group, and the rows after it with none join until the next row
    // that has some. The window's row, first and without statuses, is skipped and so never lends
    // its empty name.
    QString text;
    const std::vector<CommandWord> &all = words();
    for (auto word = all.begin(); word != all.end(); ++word) {
        if (word->statuses.isEmpty())
            continue;
        QStringList names{word->name};
        for (auto next = word + 1; next != all.end() && next->statuses.isEmpty(); ++next)
            names << next->name;
        // The last name is split off for the "and": download, upload, ports becomes "download,
        // upload and ports", while a group of one leaves names empty and gives the name alone.
        const QString last = names.takeLast();
        const QString named =
            names.isEmpty() ? last
                            : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
        text +=
            u'\n' + paragraph(QStringLiteral("Exit status of %1: %2").arg(named, word->statuses));
    }
    return text;
}
} // namespace

// One letter gets one dash and longer names two: {"h", "help"} gives "-h, --help", and a value
// called text adds " <text>". The error for a missing required option shows it in this form too.
QString syntax(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    const QString value = option.valueName();
    return names.join(QStringLiteral(", ")) +
           (value.isEmpty() ? QString() : QStringLiteral(" <%1>").arg(value));
}

QString usage()
{
    const Options &o = options();
    QString text = QStringLiteral("Usage:");
    // An option that two words share is described once; one that a word means otherwise, again.
    std::vector<QCommandLineOption> described;
    // Keeps the order in which options are first met, which is the order of the list under
    // "Options:".
    auto describe = [&](const QCommandLineOption &option) {
        const bool known = std::any_of(described.begin(), described.end(), [&](const auto &seen) {
            return seen.names() == option.names() && seen.description() == option.description();
        });
        if (!known)
            described.push_back(option);
    };
    for (const CommandWord &word : words()) {
        // The six spaces after the line break are as wide as "Usage:" and begin the next line, the
        // last of them that of --help and --version below.
        text += QStringLiteral(" %1\n      ").arg(synopsis(word));
        std::for_each(word.required.begin(), word.required.end(), describe);
        std::for_each(word.optional.begin(), word.optional.end(), describe);
    }
    text += QStringLiteral(" tolvane --help | --version\n\n");
    text += paragraph(QStringLiteral("Sets up a Tolvane dongle on a serial port (9600 baud, "
                                     "8N1). Without a command word it opens the window; the "
                                     "commands need no display."));
    if (!windowInstalled())
        text += QStringLiteral("Note: %1.\n").arg(windowNotInstalled());
    text += QStringLiteral("\nCommands:\n");
    // Two spaces, the name padded to 8 and two more make 12, the column the summary starts at and
    // its further lines are indented to. "download" just fills its 8; a longer name would not be
    // cut but would push its first line to the right.
    for (const CommandWord &word : words()) {
        if (!word.name.isEmpty())
            text += QStringLiteral("  %1  %2\n")
                        .arg(word.name, -8)
                        .arg(wrapped(word.summary.split(u' '), 12, 12));
    }
    text += QStringLiteral("\nOptions:\n");
    // Described after the words' options, so these two end the list.
    describe(o.help);
    describe(o.version);
    // The widest option sets the column for all, so every option must be collected before the
    // first is written. With 2 spaces on either side, a width of 20 starts the descriptions at
    // column 24.
    qsizetype width = 0;
    for (const QCommandLineOption &option : described)
        width = std::max(width, syntax(option).size());
    for (const QCommandLineOption &option : described) {
        text += QStringLiteral("  %1  %2\n")
                    .arg(syntax(option), -int(width))
                    .arg(wrapped(option.description().split(u' '), width + 4, width + 4));
    }
    return text + exitStatuses();
}
