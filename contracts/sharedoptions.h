// The options several fronts' command words take, each described once.
#pragma once

#include <QCommandLineOption>

#include <vector>

// The options that the command words of more than one front take, each defined once with one
// description of what it does for each word, so that the usage lists each of them once.
struct SharedOptions {
    // The last argument, the value's name, is what makes an option take a value, and the usage
    // spells it after the option. Where --port is given several times, the parser's value() yields
    // only the last, as runOnPort takes it; a word that works on several ports needs values().
    QCommandLineOption port{
        "port",
        "The serial port. COM1 to COM4 stand for /dev/ttyS0 to /dev/ttyS3; any other name is the "
        "system's own, such as /dev/ttyUSB0. For download and upload the dongle's port; without "
        "a command word the port the window starts with; for batch and bench a port to set "
        "dongles up on besides those the plan names (in bench, checked in the window), for "
        "check a port to check dongles on, again for each port; for find the port of the dongle "
        "whose row to find.",
        "name"};
    // Without a value name this is a plain switch: runs ask isSet for it, as outputOf and runPorts
    // do, and "--json=x" is a parse error.
    QCommandLineOption json{
        "json", "Prints JSON on one line, null where nothing is known: for upload one object of "
                "the settings; for download one object that says whether the request that "
                "carries the settings was sent (\"request_sent\": true or false), with --verify "
                "also the settings read back; for ports one array of objects; for batch and "
                "check each line of the ledger as one object on a line; for find an object of "
                "what was found, then each of its lines so."};
    // Its value stays "file" for the completion, which offers files for it.
    QCommandLineOption ledger{
        "ledger",
        "For batch, check, find and bench, the ledger, instead of PLAN with .csv replaced by "
        ".ledger.csv: a file, or the postgresql:// (or postgres://) URI of a database that "
        "benches share, the file beside the plan then kept as this bench's journal. A URI holds "
        "no password: put it in ~/.pgpass, PGPASSWORD or a service file.",
        "file"};
    // No default is set on the option, since the name to fall back on depends on PLAN; an unset
    // option gives an empty value.
    QCommandLineOption planName{
        "plan-name",
        "With a shared ledger, the plan's name in it, instead of PLAN's file name without .csv.",
        "name"};
    // The fallback differs between the words, the host's name or that name with -check after it,
    // so it stands in the description and not as the option's default value.
    QCommandLineOption bench{
        "bench",
        "With a shared ledger, this bench's name in it, instead of the host's name (for check, "
        "the host's name with -check after it).",
        "name"};
    // The options for labels below refer to this one, but the parser knows nothing of such ties:
    // it accepts --label or --label-size alone, and any check of the combination is up to the code
    // that reads them.
    QCommandLineOption labelPrinter{
        "label-printer",
        "For batch, bench and label, where each done dongle's label goes: a CUPS queue by its "
        "name, an IPP printer (ipp://HOST/..., ipps://...), a printer that takes its own "
        "language on a socket (socket://HOST:9100), or a folder (file:DIR), a file a label.",
        "destination"};
    // The names in braces are part of what users write in their templates, so this list has to
    // keep step with the names that are filled in.
    QCommandLineOption label{
        "label",
        "With --label-printer, the label: a template in the printer's own language (ZPL, EPL, "
        "TSPL, ...) with the row's values in braces: {row}, {local-ip}, {target-ip}, "
        "{store-code}, {flow}, {unit}, {plan}, {bench}, {time}.",
        "file"};
    // The other way to a label: --label brings a finished template, this one only a size for a
    // label to be drawn.
    QCommandLineOption labelSize{
        "label-size",
        "With --label-printer and no --label, the size of a label that Tolvane draws, the row "
        "and local IP large, the other settings and a QR code of them: 62x29mm, 2x1in, ... "
        "Drawn labels come with the window's package.",
        "size"};
    // The 300 is only told in the text. The option has no default value, so value() is empty when
    // it is left out, and the reader must supply the number.
    QCommandLineOption labelDpi{
        "label-dpi", "With --label-size, the printer's dots an inch; 300 unless given.", "dots"};
    // As with the dots, the 30 seconds are in the description alone and the parser does not fill
    // them in.
    QCommandLineOption labelDeadline{
        "label-deadline",
        "With --label-printer, the seconds from a row's done line within which its label is "
        "printed, or cancelled and failed, never printed later by itself; 30 unless given.",
        "seconds"};
    // A switch, with no value name: it says that scans are expected, not where they come from.
    QCommandLineOption scan{
        "scan",
        "For batch and bench, every dongle is scanned before its row is written: a barcode or QR "
        "scanner that types the dongle's code and Enter, read by batch from its standard input, "
        "a line a scan, and by the bench window wherever no text field has the focus. The code "
        "is the dongle's unit, kept on its row's ledger lines and given to its label."};
    QCommandLineOption check{
        "check",
        "For bench, a check station, as tolvane check is in a terminal: each finished dongle is "
        "read, its label scanned, and the label, the dongle and the ledger compared, the verdict "
        "kept in the ledger; nothing is written to the dongle."};
};

// Where a plan's lines and labels go, as batch, label and bench take them.
inline std::vector<QCommandLineOption> ledgerAndLabelOptions(const SharedOptions &o)
{
    // The options are copied into a list of the type that CommandWord keeps for its required and
    // optional ones. Port, json, scan and check are left out, so a word that takes those adds them
    // itself.
    return {o.ledger, o.planName,  o.bench,    o.labelPrinter,
            o.label,  o.labelSize, o.labelDpi, o.labelDeadline};
}

inline const SharedOptions &sharedOptions()
{
    // Built at the first call and shared from then on, so it can be used while other static
    // objects are still being set up, and each front gets the same names and descriptions.
    static const SharedOptions options;
    return options;
}
