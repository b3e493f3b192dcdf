// One label's job at a CUPS queue or an IPP printer (IppJob), on libcups.
#pragma once

#include "labelprint/labeldestination.h"
#include "labelprint/printjob.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>

#include <cups/cups.h>

#include <memory>
#include <optional>

// One label's job at a CUPS queue or an IPP printer, on one connection: Create-Job, then
// Send-Document with the label's bytes once the job has its id, then Get-Job-Attributes until the
// job ends. Should the deadline come first, the job is cancelled, and a cancel the printer refuses
// (the job ended meanwhile) has the job's state read once more. A printer without Create-Job gets
// Print-Job instead. Every call blocks, at most until the deadline, and past it for a moment
// that learning of the job and cancelling it may take.
class IppJob {
public:
    IppJob(const LabelDestination &destination, const Label &label, const QDeadlineTimer &deadline);
    ~IppJob();
    IppJob(const IppJob &) = delete;
    IppJob &operator=(const IppJob &) = delete;

    PrintAnswer print();

private:
    struct IppDelete {
        void operator()(ipp_t *message) const { ippDelete(message); }
    };
    using Response = std::unique_ptr<ipp_t, IppDelete>;

    // A request of the operation about the printer, as the user who runs the bench.
    ipp_t *request(ipp_op_t operation) const;
    ipp_t *jobRequest(ipp_op_t operation, int job) const;
    // One that makes the label's job, named after it.
    ipp_t *newJobRequest(ipp_op_t operation) const;
    Response call(ipp_t *request);
    // The request with the label's bytes after it; they go no further once the deadline has
    // passed, and the answer is waited for until answerBy.
    Response sendWithLabel(ipp_t *request, const QDeadlineTimer &answerBy);
    QByteArray documentFormat() const;
    std::optional<int> createJob(QString &reason);
    std::optional<int> printJob(QString &reason);
    // The job that the answer names, or why there is none.
    std::optional<int> jobOf(const Response &response, QString &reason) const;
    std::optional<PrintAnswer> sendDocument(int job);
    PrintAnswer follow(int job);
    PrintAnswer cancel(int job);
    Response jobState(int job);
    // What the job's state says became of the label: printed once completed, failed otherwise.
    PrintAnswer answerOf(int job, const Response &state);
    QStringList printerReasons();
    QString jobText(int job) const;
    // The deadline and a moment more: how long an answer that names a new job is waited for, as
    // that job must be known to be cancelled, and the cancel.
    QDeadlineTimer afterDeadline() const;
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
    const QDeadlineTimer m_deadline;
    // What libcups' waits give up at: the deadline, or the moment after it.
    QDeadlineTimer m_waitEnd;
    http_t *m_http = nullptr;
};
