// A label as a printer takes it, and what became of it.
#pragma once

#include <QByteArray>
#include <QString>

// One dongle's label as a printer takes it.
struct Label {
    QByteArray bytes;
    // The plan's name and the row, which name the job and a folder's file.
    QString plan;
    int row = 0;
    // The bytes' MIME type, as an IPP printer is told it: "application/vnd.zebra-zpl",
    // "application/octet-stream" for another printer's language, "application/pdf".
    QString format = QStringLiteral("application/octet-stream");
    // In the printer's own language, which a CUPS queue gets raw, as lp -o raw sends it, and
    // passes on untouched.
    bool printerLanguage = true;
    // What a folder's file of it ends in: "zpl".
    QString suffix;
};

// "PLAN row N": the job's name at the printer.
QString jobName(const Label &label);

// What became of a label: printed, with the job's id (a file's path) where there is one, or
// failed, with the printer's reason.
struct PrintAnswer {
    bool printed = false;
    QString text;
    // Failed as the deadline passed, the job cancelled.
    bool late = false;
};
