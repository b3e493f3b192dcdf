// The options of the program and the table of its own command words: download, upload, ports
// and the windows'.
#include "commandline/commandwords.h"

#include "commandline/wordruns.h"

// Built on first use and then kept for the whole run, so the rows, the parsers and the words' runs
// all ask about the same options, and references to them stay valid.
const Options &options()
{
    static const Options all;
    return all;
}

// Not const, because runWithoutWindow appends the other fronts' words. Adding a row can move the
// others, so no pointer to a row may be kept across it.
std::vector<CommandWord> &words()
{
    const Options &o = options();
    // The order of the rows matters. The one without a name stays first, since wordOf and
    // parseWindowLine take the front row for the window. A row with empty statuses shares those of
    // the nearest row above that has some: upload and ports share download's, so a row with
    // statuses of its own put between them would change what the usage says. A null run marks a
    // word that opens a window.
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
             // Runs once, when the table is made. The usage lists options in this order, so the
             // port leads and scan and check close the list; parseBenchLine reads them back by the
             // same option objects.
             std::vector<QCommandLineOption> options = ledgerAndLabelOptions(sharedOptions());
             options.insert(options.begin(), o.port);
             options.push_back(sharedOptions().scan);
             options.push_back(sharedOptions().check);
             return options;
         }(),
         QStringLiteral("0 the window closed; 1 it is not installed or there is no display; 64 a "
                        "bad command line."),
         nullptr},
    };
    return table;
}

// Takes the last name, so an option with a short name must list its long one last: {"h", "help"}
// gives "--help".
QString longName(const QCommandLineOption &option)
{
    return QStringLiteral("--") + option.names().constLast();
}
