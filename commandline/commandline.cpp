// The command line's entry: a line's word found in the table, its options parsed and its run
// called, or the window's line parsed before a window opens.
#include "commandline/commandline.h"

#include "commandline/bashcompletion.h"
#include "commandline/commandwords.h"
#include "commandline/usage.h"
#include "commandline/windowmodule.h"
#include "commandline/wordruns.h"
#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "link/portname.h"
#include "platform/display.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <vector>

namespace {
// A window opens for the row without a name and for bench, the words without a run.
bool isWindowWord(const CommandWord &word)
{
    return word.run == nullptr;
}

// A word with a name gives the bench window whichever word it is, so the result holds only for a
// word that isWindowWord accepts.
const WindowModule &moduleOf(const CommandWord &word)
{
    return word.name.isEmpty() ? dongleWindow() : benchWindow();
}

// The row without a name is passed over, so an empty argument, as in tolvane "", finds nothing
// instead of opening the window. The pointer leads into the words() table and lasts only until a
// row is added there.
const CommandWord *findWord(const QString &name)
{
    for (const CommandWord &word : words()) {
        if (!word.name.isEmpty() && word.name == name)
            return &word;
    }
    return nullptr;
}

// Returns the status as well as printing, so that a caller can end with "return usageError(...)".
// The words' runs are handed this function too, to refuse a value in the same form.
int usageError(const QString &error)
{
    print(stderr, QStringLiteral("tolvane: %1\n\n%2").arg(error, usage()));
    return ExitStatus::Usage;
}

// The parser has no notion of a required option: both lists go in alike, and runCommandWord looks
// for the required ones after parsing.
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
    // The word is taken out so that the parser sees the program's name and then the options:
    // "tolvane upload --json" is parsed as "tolvane --json". Index 1 exists, because a line
    // without arguments goes to the window's row and does not come here.
    const QString name = arguments.takeAt(1);
    const CommandWord *word = findWord(name);
    if (!word)
        return usageError(QStringLiteral("unknown command word '%1'").arg(name));
    QCommandLineParser parser;
    // Asked before any parsing: the row of such a word lists no options, and an option after it
    // would otherwise be reported as unknown instead of the word as not built.
    if (word->run == runNotBuilt)
        return runNotBuilt({parser, usageError});
    addOptions(parser, *word);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help comes before the checks below, so that "tolvane download --help" answers without a
    // port.
    if (parser.isSet(options().help)) {
        print(stdout, usage());
        return ExitStatus::Ok;
    }
    const QStringList positional = parser.positionalArguments();
    // For download, which takes no arguments, "download x" gives 1 > 0 and the error names
    // positional[0], "x".
    if (positional.size() > word->arguments.size()) {
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(positional[word->arguments.size()]));
    }
    // An argument in brackets, "[UNIT]", may be left out, as may every one after it.
    if (positional.size() < word->arguments.size() &&
        !word->arguments[positional.size()].startsWith(u'['))
        return usageError(QStringLiteral("%1 is required").arg(word->arguments[positional.size()]));
    // The value is tested and not isSet, so a required option given with an empty value is refused
    // like one left out.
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
    // Only the line without a word takes these two; after bench they are unknown options.
    if (wordless) {
        parser.addOption(o.version);
        parser.addOption(o.bashCompletion);
    }
    if (!parser.parse(arguments)) {
        // No status here means "not yet known", not "correct": the same line is parsed again by
        // parseWindowLine or parseBenchLine, which pass true and so report the error.
        if (!qtOptionsTakenOut)
            return std::nullopt;
        return usageError(parser.errorText());
    }
    // The test for wordless comes first because the parser warns when asked about an option that
    // was never added to it.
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
    // "bench a b" leaves two arguments where one is allowed, and positional[1], "b", is named. The
    // line without a word allows none, so whatever stands after its options is reported as an
    // unknown command word.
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
    // Reads argv directly, since no application object exists yet. An empty argument does not
    // start with '-', so it is looked up as a word and not found.
    if (argc > 1 && argv[1][0] != '-')
        return findWord(QString::fromLocal8Bit(argv[1]));
    return &words().front();
}

// A platform named on the line counts as a display, because Qt then loads that plugin, offscreen
// for instance, whatever the environment offers.
bool hasDisplay(const QStringList &arguments)
{
    return Display::named() || arguments.contains(QLatin1String("-platform")) ||
           arguments.contains(QLatin1String("--platform"));
}
} // namespace

// To be called once, before windowOf and the window line parsers, which search the table it
// completes, and before an application object exists, because runCommandWord makes its own. A
// status ends the program.
std::optional<int> runWithoutWindow(int &argc, char *argv[],
                                    const std::vector<CommandWord> &moreWords)
{
    // Added before the lookup, both to let the new words be found and because growing the vector
    // would leave an earlier row pointer dangling. They go at the end, so the window's row stays
    // at the front, where wordOf takes it.
    words().insert(words().end(), moreWords.begin(), moreWords.end());
    const CommandWord *word = wordOf(argc, argv);
    // An unknown word takes this way too; runCommandWord looks it up again and reports it.
    if (!word || !isWindowWord(*word))
        return runCommandWord(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool display = hasDisplay(arguments);
    QCommandLineParser parser;
    // Comes before the checks for a display and an installed window, so that --help and --version
    // answer where there is neither. Without a display no QApplication will follow to take Qt's
    // options out, so an unknown option is an error at once.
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
    // The program's own table has words with a run, so the list is not empty here. With those
    // words alone the message reads "tolvane download, upload and ports work without one".
    const QString last = names.takeLast();
    print(stderr, QStringLiteral("tolvane: the window needs a display; tolvane %1 and %2 work "
                                 "without one\n")
                      .arg(names.join(QStringLiteral(", ")), last));
    return 1;
}

// An unknown word falls back to the dongle window, though runWithoutWindow has by then ended such
// a line with an error.
const WindowModule &windowOf(int argc, char *argv[])
{
    const CommandWord *word = wordOf(argc, argv);
    return word ? moduleOf(*word) : dongleWindow();
}

// The row has a run, so it does not count as a window word and reaches runCommandWord, which knows
// it by runNotBuilt.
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

// The bench row must stay in the table under this very name: the result of findWord is used
// without a test for null.
BenchLine parseBenchLine(const QStringList &arguments)
{
    const Options &o = options();
    QCommandLineParser parser;
    if (const std::optional<int> status =
            parseWindow(parser, *findWord(QStringLiteral("bench")), arguments, true))
        return {.status = status};
    // Argument 0 is the word bench itself, so PLAN is 1, and empty when left out. Each --port
    // given is kept here, where the dongle window's line takes a single value.
    return {.planPath = parser.positionalArguments().value(1),
            .ports = parser.values(o.port),
            .ledgerPath = parser.value(o.ledger),
            .planName = parser.value(o.planName),
            .bench = parser.value(o.bench),
            .labelPrinter = parser.value(o.labelPrinter),
            .labelTemplate = parser.value(o.label),
            .labelSize = parser.value(o.labelSize),
            .labelDpi = parser.value(o.labelDpi),
            .labelDeadline = parser.value(o.labelDeadline),
            .scan = parser.isSet(sharedOptions().scan),
            .check = parser.isSet(sharedOptions().check)};
}
