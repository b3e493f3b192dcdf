// The table of command words, the usage, completion and parsing made from it, and download, upload
// and ports.
#include "commandline/commandline.h"

#include "commandline/commandrun.h"
#include "commandline/windowmodule.h"
#include "config/configrecord.h"
#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "contracts/sharedoptions.h"
#include "contracts/texts.h"
#include "link/portname.h"
#include "platform/display.h"
#include "transaction/portlist.h"
#include "transaction/settingstext.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {
// Every option of the program, each described once.
struct Options {
    Options()
    {
        const ConfigFields defaults = defaultConfigFields();
        localIp.setDescription(localIp.description().arg(defaults.localIp));
        targetIp.setDescription(targetIp.description().arg(defaults.targetIp));
        storeCode.setDescription(storeCode.description().arg(defaults.storeCode));
    }

    // Taken by the batch's word too.
    const QCommandLineOption &port = sharedOptions().port;
    const QCommandLineOption &json = sharedOptions().json;
    const QCommandLineOption &ledger = sharedOptions().ledger;
    const QCommandLineOption &planName = sharedOptions().planName;
    const QCommandLineOption &bench = sharedOptions().bench;
    const QCommandLineOption &labelPrinter = sharedOptions().labelPrinter;
    const QCommandLineOption &label = sharedOptions().label;
    const QCommandLineOption &labelSize = sharedOptions().labelSize;
    const QCommandLineOption &labelDpi = sharedOptions().labelDpi;
    const QCommandLineOption &labelDeadline = sharedOptions().labelDeadline;
    // Named as the road names the settings, as the ledger's columns and the JSON keys are.
    QCommandLineOption localIp{settingFields()[0].name, "The dongle's own IP address (default %1).",
                               "text"};
    QCommandLineOption targetIp{settingFields()[1].name,
                                "The IP address of its target dongle (default %1).", "text"};
    QCommandLineOption storeCode{
        settingFields()[2].name,
        "The store code, in decimal or in hexadecimal after $ or 0x (default %1).", "text"};
    QCommandLineOption flow{
        settingFields()[3].name,
        "The flow control: none, hard or xon-xoff, or 0, 1 or 2 (default none).", "flow"};
    QCommandLineOption verify{"verify",
                              "Reads the settings back after writing them and compares them."};
    QCommandLineOption help{{"h", "help"}, "Shows this help."};
    QCommandLineOption version{{"v", "version"}, "Shows the version."};
    // For the build, which installs the script it prints; not in the help.
    QCommandLineOption bashCompletion{"bash-completion"};
};

const Options &options()
{
    static const Options all;
    return all;
}

int runDownload(const CommandWord::Line &line);
int runUpload(const CommandWord::Line &line);
int runPorts(const CommandWord::Line &line);

// One row for each command word, the window's first (it has no name), then the words of the
// other fronts.
std::vector<CommandWord> &words()
{
    const Options &o = options();
    static std::vector<CommandWord> table{
        {{}, {}, {}, {}, {o.port}, {}, nullptr},
        {QStringLiteral("download"),
         QStringLiteral("Writes the settings to the dongle, as the window's Download does, and "
                        "keeps them in doungle.hex."),
         {},
         {o.port},
         {o.localIp, o.targetIp, o.storeCode, o.flow, o.verify, o.json},
         QStringLiteral("0 done (and verified, with --verify); 1 no answer (Time Out); 2 the port "
                        "could not be opened (Fail!); 3 the dongle holds other settings than were "
                        "written (--verify); 4 the port went away: the adapter was unplugged "
                        "(Fail!); 64 a bad command line; 65 a field that does not "
                        "convert or is out of range; 73 doungle.hex cannot be written; 74 it "
                        "cannot be read back."),
         runDownload},
        {QStringLiteral("upload"),
         QStringLiteral("Reads the dongle's settings and prints them, one key=value a line: "
                        "local-ip, target-ip, store-code and flow."),
         {},
         {o.port},
         {o.flow, o.json},
         {},
         runUpload},
        {QStringLiteral("ports"),
         QStringLiteral("Lists the serial ports the system has, one a line: the name to pass to "
                        "--port, then description, manufacturer, serial number and name under "
                        "/dev/serial/by-id, separated by tabs, empty where nothing is known. "
                        "Writes to no port."),
         {},
         {},
         {o.json},
         {},
         runPorts},
        // A window, as the row without a name.
        {QStringLiteral("bench"),
         QStringLiteral("Opens the bench window: tolvane batch for an operator, a tile for each "
                        "port and the ledger as a table; PLAN can also be chosen in it."),
         {QStringLiteral("[PLAN]")},
         {},
         [&] {
             std::vector<QCommandLineOption> options = ledgerAndLabelOptions(sharedOptions());
             options.insert(options.begin(), o.port);
             return options;
         }(),
         QStringLiteral("0 the window closed; 1 it is not installed or there is no display; 64 a "
                        "bad command line."),
         nullptr},
    };
    return table;
}

QStringList wordNames()
{
    QStringList names;
    for (const CommandWord &word : words()) {
        if (!word.name.isEmpty())
            names << word.name;
    }
    return names;
}

// A window opens for the row without a name and for bench, the words without a run.
bool isWindowWord(const CommandWord &word)
{
    return word.run == nullptr;
}

const WindowModule &moduleOf(const CommandWord &word)
{
    return word.name.isEmpty() ? dongleWindow() : benchWindow();
}

const CommandWord *findWord(const QString &name)
{
    for (const CommandWord &word : words()) {
        if (!word.name.isEmpty() && word.name == name)
            return &word;
    }
    return nullptr;
}

QString longName(const QCommandLineOption &option)
{
    return QStringLiteral("--") + option.names().constLast();
}

QString syntax(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    const QString value = option.valueName();
    return names.join(QStringLiteral(", ")) +
           (value.isEmpty() ? QString() : QStringLiteral(" <%1>").arg(value));
}

// The words after the first column, filled to 79 columns, each further line indented.
QString wrapped(const QStringList &words, qsizetype column, qsizetype indent)
{
    QString text;
    for (const QString &word : words) {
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
    QString text;
    const std::vector<CommandWord> &all = words();
    for (auto word = all.begin(); word != all.end(); ++word) {
        if (word->statuses.isEmpty())
            continue;
        QStringList names{word->name};
        for (auto next = word + 1; next != all.end() && next->statuses.isEmpty(); ++next)
            names << next->name;
        const QString last = names.takeLast();
        const QString named =
            names.isEmpty() ? last
                            : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
        text +=
            u'\n' + paragraph(QStringLiteral("Exit status of %1: %2").arg(named, word->statuses));
    }
    return text;
}

QString usage()
{
    const Options &o = options();
    QString text = QStringLiteral("Usage:");
    // An option that two words share is described once; one that a word means otherwise, again.
    std::vector<QCommandLineOption> described;
    auto describe = [&](const QCommandLineOption &option) {
        const bool known = std::any_of(described.begin(), described.end(), [&](const auto &seen) {
            return seen.names() == option.names() && seen.description() == option.description();
        });
        if (!known)
            described.push_back(option);
    };
    for (const CommandWord &word : words()) {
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
    for (const CommandWord &word : words()) {
        if (!word.name.isEmpty())
            text += QStringLiteral("  %1  %2\n")
                        .arg(word.name, -8)
                        .arg(wrapped(word.summary.split(u' '), 12, 12));
    }
    text += QStringLiteral("\nOptions:\n");
    describe(o.help);
    describe(o.version);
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

int usageError(const QString &error)
{
    print(stderr, QStringLiteral("tolvane: %1\n\n%2").arg(error, usage()));
    return ExitStatus::Usage;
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

// The completion offers what the table has: the words, each word's options, and the values of
// the options that take a port, a flow or a file.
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

// A command on the port of --port with the flow of --flow, "none" when it is left out; a usage
// error for a flow that names none.
template <typename Command> int runOnPort(const CommandWord::Line &line, Command command)
{
    const Options &o = options();
    const QCommandLineParser &parser = line.parser;
    const std::optional<int> flow = parser.isSet(o.flow) ? flowIndexOf(parser.value(o.flow)) : 0;
    if (!flow)
        return line.usageError(QStringLiteral("bad --flow '%1'").arg(parser.value(o.flow)));
    CommandRun run(parser.value(o.port), *flow);
    return command(run);
}

CommandRun::Output outputOf(const QCommandLineParser &parser)
{
    return parser.isSet(options().json) ? CommandRun::Output::Json : CommandRun::Output::Text;
}

int runDownload(const CommandWord::Line &line)
{
    const Options &o = options();
    const QCommandLineParser &parser = line.parser;
    const std::array optionOfField{std::pair{&ConfigFields::localIp, &o.localIp},
                                   std::pair{&ConfigFields::targetIp, &o.targetIp},
                                   std::pair{&ConfigFields::storeCode, &o.storeCode}};
    ConfigFields fields = defaultConfigFields();
    for (auto [field, option] : optionOfField) {
        if (parser.isSet(*option))
            fields.*field = parser.value(*option);
    }
    return runOnPort(line, [&](CommandRun &run) {
        // The window keeps the low bits of a number out of range; a script means the number.
        if (const auto error = rangeError(fields)) {
            const auto named = std::ranges::find(optionOfField, error->field,
                                                 &decltype(optionOfField)::value_type::first);
            print(stderr, QStringLiteral("%1: %2: '%3'\n")
                              .arg(longName(*named->second), error->text, fields.*error->field));
            return ExitStatus::DataError;
        }
        return run.download(fields, parser.isSet(o.verify), outputOf(parser));
    });
}

int runUpload(const CommandWord::Line &line)
{
    const CommandRun::Output output = outputOf(line.parser);
    return runOnPort(line, [output](CommandRun &run) { return run.upload(output); });
}

int runPorts(const CommandWord::Line &line)
{
    const std::vector<SystemPort> ports = systemPorts();
    print(stdout, line.parser.isSet(options().json) ? portsJson(ports) : portsTable(ports));
    return ExitStatus::Ok;
}

// A word this build has not says so, whatever follows it on the line.
int runNotBuilt(const CommandWord::Line & /*line*/)
{
    print(stderr, QStringLiteral("tolvane: %1: %2\n")
                      .arg(QCoreApplication::arguments().value(1), benchNotBuilt()));
    return ExitStatus::Unavailable;
}

void addOptions(QCommandLineParser &parser, const CommandWord &word)
{
    for (const auto *list : {&word.required, &word.optional}) {
        for (const QCommandLineOption &option : *list)
            parser.addOption(option);
    }
    parser.addOption(options().help);
}

int runCommandWord(int &argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const QString name = arguments.takeAt(1);
    const CommandWord *word = findWord(name);
    if (!word)
        return usageError(QStringLiteral("unknown command word '%1'").arg(name));
    QCommandLineParser parser;
    if (word->run == runNotBuilt)
        return runNotBuilt({parser, usageError});
    addOptions(parser, *word);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(options().help)) {
        print(stdout, usage());
        return ExitStatus::Ok;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > word->arguments.size()) {
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(positional[word->arguments.size()]));
    }
    if (positional.size() < word->arguments.size())
        return usageError(QStringLiteral("%1 is required").arg(word->arguments[positional.size()]));
    for (const QCommandLineOption &option : word->required) {
        if (trimmedPortName(parser.value(option)).isEmpty())
            return usageError(QStringLiteral("%1 is required").arg(syntax(option)));
    }
    return word->run({parser, usageError});
}

// A window word's line: the program ends here with the status, or the parser holds its options
// and, after the word, its arguments. Before QApplication has taken Qt's own options (-style,
// -platform, ...) out of the line, an option the window does not know may still be one of those.
std::optional<int> parseWindow(QCommandLineParser &parser, const CommandWord &word,
                               const QStringList &arguments, bool qtOptionsTakenOut)
{
    const Options &o = options();
    const bool wordless = word.name.isEmpty();
    addOptions(parser, word);
    if (wordless) {
        parser.addOption(o.version);
        parser.addOption(o.bashCompletion);
    }
    if (!parser.parse(arguments)) {
        if (!qtOptionsTakenOut)
            return std::nullopt;
        return usageError(parser.errorText());
    }
    const bool version = wordless && parser.isSet(o.version);
    const bool completion = wordless && parser.isSet(o.bashCompletion);
    if (parser.isSet(o.help) || version || completion) {
        print(stdout, parser.isSet(o.help) ? usage()
                      : version            ? QStringLiteral("tolvane " TOLVANE_VERSION "\n")
                                           : bashCompletion());
        return ExitStatus::Ok;
    }
    // The word itself comes first.
    const QStringList positional = parser.positionalArguments().mid(wordless ? 0 : 1);
    if (positional.size() > word.arguments.size()) {
        const QString &extra = positional[word.arguments.size()];
        return usageError(wordless ? QStringLiteral("unknown command word '%1'").arg(extra)
                                   : QStringLiteral("unexpected argument '%1'").arg(extra));
    }
    return std::nullopt;
}

// The word a line starts with: the row without a name when it starts with an option, nothing
// for a word not in the table.
const CommandWord *wordOf(int argc, char *argv[])
{
    if (argc > 1 && argv[1][0] != '-')
        return findWord(QString::fromLocal8Bit(argv[1]));
    return &words().front();
}

bool hasDisplay(const QStringList &arguments)
{
    return Display::named() || arguments.contains(QLatin1String("-platform")) ||
           arguments.contains(QLatin1String("--platform"));
}
} // namespace

std::optional<int> runWithoutWindow(int &argc, char *argv[],
                                    const std::vector<CommandWord> &moreWords)
{
    words().insert(words().end(), moreWords.begin(), moreWords.end());
    const CommandWord *word = wordOf(argc, argv);
    if (!word || !isWindowWord(*word))
        return runCommandWord(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool display = hasDisplay(arguments);
    QCommandLineParser parser;
    if (const std::optional<int> status = parseWindow(parser, *word, arguments, !display))
        return status;
    if (display && windowInstalled(moduleOf(*word)))
        return std::nullopt;
    if (display) {
        print(stderr, QStringLiteral("tolvane: %1\n").arg(windowNotInstalled(moduleOf(*word))));
        return 1;
    }
    QStringList names;
    for (const CommandWord &each : words()) {
        if (!isWindowWord(each))
            names << each.name;
    }
    const QString last = names.takeLast();
    print(stderr, QStringLiteral("tolvane: the window needs a display; tolvane %1 and %2 work "
                                 "without one\n")
                      .arg(names.join(QStringLiteral(", ")), last));
    return 1;
}

const WindowModule &windowOf(int argc, char *argv[])
{
    const CommandWord *word = wordOf(argc, argv);
    return word ? moduleOf(*word) : dongleWindow();
}

CommandWord wordNotBuilt(const QString &name)
{
    const QString summary = QStringLiteral("Not in this build: ") + benchNotBuilt() + u'.';
    return {name, summary, {}, {}, {}, QStringLiteral("69 this build has no bench."), runNotBuilt};
}

WindowLine parseWindowLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    if (const std::optional<int> status = parseWindow(parser, words().front(), arguments, true))
        return {status, {}};
    return {std::nullopt, parser.value(options().port)};
}

BenchLine parseBenchLine(const QStringList &arguments)
{
    const Options &o = options();
    QCommandLineParser parser;
    if (const std::optional<int> status =
            parseWindow(parser, *findWord(QStringLiteral("bench")), arguments, true))
        return {.status = status};
    return {.planPath = parser.positionalArguments().value(1),
            .ports = parser.values(o.port),
            .ledgerPath = parser.value(o.ledger),
            .planName = parser.value(o.planName),
            .bench = parser.value(o.bench),
            .labelPrinter = parser.value(o.labelPrinter),
            .labelTemplate = parser.value(o.label),
            .labelSize = parser.value(o.labelSize),
            .labelDpi = parser.value(o.labelDpi),
            .labelDeadline = parser.value(o.labelDeadline)};
}
