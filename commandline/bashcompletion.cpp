// The bash completion, made from the table of words: a case for each word's place on the line
// and one for each kind of value an option takes.
#include "commandline/bashcompletion.h"

#include "commandline/commandwords.h"
#include "contracts/texts.h"
#include "link/portname.h"
#include "transaction/settingstext.h"

#include <QStringList>

namespace {
QStringList wordNames()
{
    QStringList names;
    for (const CommandWord &word : words()) {
        if (!word.name.isEmpty())
            names << word.name;
    }
    return names;
}

// The long names of the options that take a value, by what the completion offers after them; a
// flow's values are offered apart.
struct ValueOptions {
    QStringList port;
    QStringList file;
    QStringList other;
};

void noteValueOption(const QCommandLineOption &option, ValueOptions &values)
{
    const Options &o = options();
    const QString value = option.valueName();
    QStringList &kind = value == o.port.valueName()      ? values.port
                        : value == QLatin1String("file") ? values.file
                                                         : values.other;
    if (!value.isEmpty() && value != o.flow.valueName() && !kind.contains(longName(option)))
        kind << longName(option);
}

// The cases of a word's place on the line: the window's row offers the words as well, at the
// line's start, and its own options after them.
QString wordCase(const CommandWord &word, ValueOptions &values)
{
    const Options &o = options();
    QStringList offered;
    for (const auto *list : {&word.required, &word.optional}) {
        for (const QCommandLineOption &option : *list) {
            offered << longName(option);
            noteValueOption(option, values);
        }
    }
    offered << longName(o.help);
    if (word.name.isEmpty()) {
        return QStringLiteral("    1:*) offered=\"%1\" ;;\n")
                   .arg((wordNames() + offered + QStringList{longName(o.version)}).join(u' ')) +
               QStringLiteral("    *:-*) offered=\"%1\" ;;\n").arg(offered.join(u' '));
    }
    // A word that takes a file offers files besides its options.
    if (!word.arguments.isEmpty()) {
        return QStringLiteral("    *:%1) offered=\"%2\"; compopt -o filenames\n"
                              "        COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n")
            .arg(word.name, offered.join(u' '));
    }
    return QStringLiteral("    *:%1) offered=\"%2\" ;;\n").arg(word.name, offered.join(u' '));
}

// What follows an option that takes a value: a port, a flow, a file, or nothing to offer.
QString valueCases(const ValueOptions &values)
{
    const Options &o = options();
    QString cases;
    auto valueCase = [&](const QStringList &options, const QString &reply) {
        if (!options.isEmpty())
            cases +=
                QStringLiteral("    %1)\n%2        return ;;\n").arg(options.join(u'|'), reply);
    };
    const QString files = QStringLiteral("$(compgen -f -- \"$cur\")");
    valueCase(values.port,
              QStringLiteral("        compopt -o filenames\n"
                             "        COMPREPLY=($(compgen -W \"%1\" -- \"$cur\") %2)\n")
                  .arg(textsOf(ListedPortNames).join(u' '), files));
    valueCase({longName(o.flow)},
              QStringLiteral("        COMPREPLY=($(compgen -W \"%1\" -- \"$cur\"))\n")
                  .arg(textsOf(FlowNames).join(u' ')));
    valueCase(values.file,
              QStringLiteral("        compopt -o filenames\n        COMPREPLY=(%1)\n").arg(files));
    valueCase(values.other, {});
    return cases;
}
} // namespace

QString bashCompletion()
{
    ValueOptions values;
    QString wordCases;
    for (const CommandWord &word : words())
        wordCases += wordCase(word, values);
    return QStringLiteral(
               "# bash completion for tolvane, as tolvane --bash-completion prints it\n"
               "_tolvane()\n{\n"
               "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} offered\n"
               "    COMPREPLY=()\n"
               "    case $prev in\n"
               "%1"
               "    esac\n"
               "    case $COMP_CWORD:${COMP_WORDS[1]} in\n"
               "%2"
               "    *) offered= ;;\n"
               "    esac\n"
               "    COMPREPLY+=($(compgen -W \"$offered\" -- \"$cur\"))\n"
               "}\n"
               "complete -F _tolvane tolvane\n")
        .arg(valueCases(values), wordCases);
}
