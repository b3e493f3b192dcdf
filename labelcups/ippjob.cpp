#include "labelcups/ippjob.h"

#include <QStringList>
#include <QThread>

namespace {

// How often a job's state is asked for: a label takes a second or more to print.
constexpr int PollMs = 200;
// What a cancel past the deadline may take.
constexpr int CancelMs = 5000;

// libcups asks this whenever a call has waited a while: go on waiting while there is time.
int stillInTime(http_t *, void *deadline)
{
    return static_cast<const QDeadlineTimer *>(deadline)->hasExpired() ? 0 : 1;
}

// The keywords of the attribute, "none" left out.
QStringList keywords(ipp_t *response, const char *name)
{
    QStringList words;
    ipp_attribute_t *attribute = ippFindAttribute(response, name, IPP_TAG_KEYWORD);
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        const QString word = QString::fromUtf8(ippGetString(attribute, i, nullptr));
        if (word != QLatin1String("none"))
            words << word;
    }
    return words;
}

} // namespace

IppJob::IppJob(const LabelDestination &destination, const Label &label,
               const QDeadlineTimer &deadline)
    : m_label(label)
    , m_deadline(deadline)
{
    if (destination.kind == LabelDestination::Kind::Queue) {
        // Through the local CUPS server, which may be a socket's path.
        m_host = cupsServer();
        m_port = ippPort();
        m_encryption = cupsEncryption();
        m_queueName = destination.name;
        m_resource = "/printers/" + destination.name.toUtf8();
        m_printerUri = "ipp://localhost" + m_resource;
        return;
    }
    m_printerUri = destination.name.toUtf8();
    char scheme[32];
    char user[256];
    char host[256];
    char resource[1024];
    if (httpSeparateURI(HTTP_URI_CODING_ALL, m_printerUri.constData(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &m_port, resource,
                        sizeof resource) >= HTTP_URI_STATUS_OK) {
        m_host = host;
        m_resource = resource;
        if (qstrcmp(scheme, "ipps") == 0)
            m_encryption = HTTP_ENCRYPTION_ALWAYS;
    }
}

IppJob::~IppJob()
{
    if (m_http)
        httpClose(m_http);
}

PrintAnswer IppJob::print()
{
    if (m_host.isEmpty())
        return {false,
                QStringLiteral("%1 is no printer's URI").arg(QString::fromUtf8(m_printerUri))};
    const int waitMs = int(qMax<qint64>(m_deadline.remainingTime(), 1));
    m_http = httpConnect2(m_host.constData(), m_port, nullptr, AF_UNSPEC, m_encryption, 1, waitMs,
                          nullptr);
    if (!m_http) {
        if (m_deadline.hasExpired())
            return {false, {}, true};
        return {false, QStringLiteral("%1: %2").arg(QString::fromUtf8(m_host), lastError())};
    }
    httpSetTimeout(m_http, PollMs / 1000.0, stillInTime, &m_deadline);
    QString reason;
    const std::optional<int> job = send(reason);
    if (!job)
        return {false, reason, m_deadline.hasExpired()};
    return follow(*job);
}

ipp_t *IppJob::request(ipp_op_t operation) const
{
    ipp_t *request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 m_printerUri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

ipp_t *IppJob::jobRequest(ipp_op_t operation, int job) const
{
    ipp_t *request = this->request(operation);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    return request;
}

std::optional<int> IppJob::send(QString &reason)
{
    ipp_t *request = this->request(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 jobName(m_label).toUtf8().constData());
    const QByteArray format = !m_queueName.isEmpty() && m_label.printerLanguage
                                  ? "application/vnd.cups-raw"
                                  : m_label.format.toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.constData());
    // Sent in chunks: ippeveprinter cannot read a request sent with its length.
    http_status_t status =
        cupsSendRequest(m_http, request, m_resource.constData(), CUPS_LENGTH_VARIABLE);
    if (status == HTTP_STATUS_CONTINUE) {
        status =
            cupsWriteRequestData(m_http, m_label.bytes.constData(), size_t(m_label.bytes.size()));
    }
    ipp_t *response =
        status == HTTP_STATUS_CONTINUE ? cupsGetResponse(m_http, m_resource.constData()) : nullptr;
    ippDelete(request);
    std::optional<int> job;
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) {
        if (ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
            job = ippGetInteger(id, 0);
    }
    if (!job)
        reason = QStringLiteral("the printer refused the label: %1").arg(lastError());
    ippDelete(response);
    return job;
}

PrintAnswer IppJob::follow(int job)
{
    static const char *const asked[] = {"job-state", "job-state-reasons", "job-state-message"};
    for (;;) {
        ipp_t *request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(std::size(asked)), nullptr, asked);
        ipp_t *response = cupsDoRequest(m_http, request, m_resource.constData());
        const auto state =
            ipp_jstate_t(ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
        PrintAnswer answer;
        if (state == IPP_JSTATE_COMPLETED) {
            answer = {true, jobText(job)};
        } else if (state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED) {
            // The printer says why (media-empty-error) of itself, the job only that it ended.
            QStringList said = printerReasons() + keywords(response, "job-state-reasons");
            const char *message = ippGetString(
                ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT), 0, nullptr);
            if (message && *message)
                said << QString::fromUtf8(message);
            answer = {false, QStringLiteral("job %1 %2: %3")
                                 .arg(jobText(job),
                                      state == IPP_JSTATE_ABORTED ? QStringLiteral("aborted")
                                                                  : QStringLiteral("canceled"),
                                      said.join(QStringLiteral(", ")))};
        }
        ippDelete(response);
        if (!answer.text.isEmpty())
            return answer;
        if (m_deadline.hasExpired()) {
            cancel(job);
            return {false, {}, true};
        }
        QThread::msleep(quint64(qMin<qint64>(PollMs, m_deadline.remainingTime())));
    }
}

QStringList IppJob::printerReasons()
{
    static const char *const asked[] = {"printer-state-reasons"};
    ipp_t *request = this->request(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(asked)), nullptr, asked);
    ipp_t *response = cupsDoRequest(m_http, request, m_resource.constData());
    QStringList reasons = keywords(response, "printer-state-reasons");
    ippDelete(response);
    return reasons;
}

void IppJob::cancel(int job)
{
    m_deadline.setRemainingTime(CancelMs);
    ippDelete(cupsDoRequest(m_http, jobRequest(IPP_OP_CANCEL_JOB, job), m_resource.constData()));
}

QString IppJob::jobText(int job) const
{
    if (m_queueName.isEmpty())
        return QString::number(job);
    return QStringLiteral("%1-%2").arg(m_queueName, QString::number(job));
}

QString IppJob::lastError()
{
    return QString::fromUtf8(cupsLastErrorString());
}
