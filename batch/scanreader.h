// A scanner's codes as the lines of standard input (ScanReader), read beside the event loop.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

// A barcode scanner at a terminal types its code and Enter: each line of standard input is one
// scan, given without its line break, which is LF, CR LF or, from a serial scanner, CR alone.
// Read as it comes, so that the bench goes on meanwhile; at the end of input, ended().
class ScanReader : public QObject {
    Q_OBJECT

public:
    explicit ScanReader(QObject *parent = nullptr);

signals:
    void scanned(const QString &code);
    void ended();

private:
    void readable();
    void give();

    QSocketNotifier m_notifier;
    QByteArray m_line;
    bool m_afterCr = false;
};
