#pragma once

#include "labelprint/labeldestination.h"
#include "labelprint/printjob.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>

#include <cups/cups.h>

#include <optional>

// One label's job at a CUPS queue or an IPP printer, on one connection: Print-Job with the
// label's bytes, then Get-Job-Attributes until the job ends, Cancel-Job should the deadline come
// first. Every call blocks, at most until the deadline.
class IppJob {
public:
    IppJob(const LabelDestination &destination, const Label &label, const QDeadlineTimer &deadline);
    ~IppJob();
    IppJob(const IppJob &) = delete;
    IppJob &operator=(const IppJob &) = delete;

    PrintAnswer print();

private:
    // A request of the operation about the printer, as the user who runs the bench.
    ipp_t *request(ipp_op_t operation) const;
    ipp_t *jobRequest(ipp_op_t operation, int job) const;
    std::optional<int> send(QString &reason);
    PrintAnswer follow(int job);
    void cancel(int job);
    QStringList printerReasons();
    QString jobText(int job) const;
    // What the printer said of its last answer, or of the connection.
    static QString lastError();

    const Label &m_label;
    // Empty for an IPP printer.
    QString m_queueName;
    QByteArray m_printerUri;
    QByteArray m_host;
    int m_port = 0;
    QByteArray m_resource;
    http_encryption_t m_encryption = HTTP_ENCRYPTION_IF_REQUESTED;
    // Each call gives up once this has passed: the label's deadline, then a moment for the
    // cancel.
    QDeadlineTimer m_deadline;
    http_t *m_http = nullptr;
};
