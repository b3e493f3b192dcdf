// The runs of download, upload and ports, from their options to a CommandRun on the port, and of
// a word this build has not.
#include "commandline/wordruns.h"

#include "commandline/commandrun.h"
#include "commandline/commandwords.h"
#include "commandline/windowmodule.h"
#include "config/configrecord.h"
#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "transaction/portlist.h"
#include "transaction/settingstext.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {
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
} // namespace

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

int runNotBuilt(const CommandWord::Line & /*line*/)
{
    print(stderr, QStringLiteral("tolvane: %1: %2\n")
                      .arg(QCoreApplication::arguments().value(1), benchNotBuilt()));
    return ExitStatus::Unavailable;
}
