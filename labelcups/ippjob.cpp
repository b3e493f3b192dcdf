// IppJob: the job's requests on one connection, its state followed, and its cancel past the
// deadline.
#include "labelcups/ippjob.h"

#include <QStringList>
#include <QThread>

namespace {

// How often a job's state is asked for: a label takes a second or more to print.
constexpr int PollMs = 200;
// Past the deadline, what learning of the job and cancelling it may take, all of it: less than
// the grace the caller gives (LabelPrinter's 5 s), so that the cancel has gone before the caller
// hears that the label failed, and perhaps ends.
constexpr int AfterDeadlineMs = 4000;

// libcups asks this whenever a call has waited a while: go on waiting while there is time.
int stillInTime(http_t *, void *waitEnd)
{
    return static_cast<const QDeadlineTimer *>(waitEnd)->hasExpired() ? 0 : 1;
}

// Failed as the deadline passed, the job cancelled or the printer silent.
PrintAnswer late()
{
    return {false, {}, true};
}

// What is left for a connection to be made: at least 1 ms, as libcups makes none in 0 ms.
int waitMs(const QDeadlineTimer &end)
{
    return int(qMax<qint64>(end.remainingTime(), 1));
}

bool succeeded(ipp_t *response)
{
    return response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
}

// The job's state, 0 where the answer has none.
int stateOf(ipp_t *response)
{
    return ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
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
    , m_waitEnd(deadline)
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
    m_http = httpConnect2(m_host.constData(), m_port, nullptr, AF_UNSPEC, m_encryption, 1,
                          waitMs(m_deadline), nullptr);
    if (!m_http) {
        if (m_deadline.hasExpired())
            return late();
        return {false, QStringLiteral("%1: %2").arg(QString::fromUtf8(m_host), lastError())};
    }
    httpSetTimeout(m_http, PollMs / 1000.0, stillInTime, &m_waitEnd);
    QString reason;
    std::optional<int> job = createJob(reason);
    if (job) {
        if (const std::optional<PrintAnswer> failed = sendDocument(*job))
            return *failed;
    } else if (cupsLastError() == IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED &&
               !m_deadline.hasExpired()) {
        job = printJob(reason);
    }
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

ipp_t *IppJob::newJobRequest(ipp_op_t operation) const
{
    ipp_t *request = this->request(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 jobName(m_label).toUtf8().constData());
    return request;
}

IppJob::Response IppJob::call(ipp_t *request)
{
    return Response(cupsDoRequest(m_http, request, m_resource.constData()));
}

IppJob::Response IppJob::sendWithLabel(ipp_t *request, const QDeadlineTimer &answerBy)
{
    m_waitEnd = m_deadline;
    // In chunks: ippeveprinter cannot read a request sent with its length.
    http_status_t status =
        cupsSendRequest(m_http, request, m_resource.constData(), CUPS_LENGTH_VARIABLE);
    if (status == HTTP_STATUS_CONTINUE) {
        status =
            cupsWriteRequestData(m_http, m_label.bytes.constData(), size_t(m_label.bytes.size()));
    }
    // What libcups holds back of the bytes goes now, while the deadline still stops it.
    if (status == HTTP_STATUS_CONTINUE && httpFlushWrite(m_http) < 0)
        status = HTTP_STATUS_ERROR;
    Response response;
    if (status == HTTP_STATUS_CONTINUE) {
        m_waitEnd = answerBy;
        response.reset(cupsGetResponse(m_http, m_resource.constData()));
    }
    ippDelete(request);
    return response;
}

QByteArray IppJob::documentFormat() const
{
    if (!m_queueName.isEmpty() && m_label.printerLanguage)
        return "application/vnd.cups-raw";
    return m_label.format.toUtf8();
}

// The job first, without the label: should the deadline pass before the label has gone, the job
// has an id to be cancelled by.
std::optional<int> IppJob::createJob(QString &reason)
{
    ipp_t *request = newJobRequest(IPP_OP_CREATE_JOB);
    m_waitEnd = afterDeadline();
    return jobOf(call(request), reason);
}

// For a printer without Create-Job: the job comes with the label, its id only with the answer.
std::optional<int> IppJob::printJob(QString &reason)
{
    ipp_t *request = newJobRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 documentFormat().constData());
    return jobOf(sendWithLabel(request, afterDeadline()), reason);
}

std::optional<int> IppJob::jobOf(const Response &response, QString &reason) const
{
    if (succeeded(response.get())) {
        if (ipp_attribute_t *id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
            return ippGetInteger(id, 0);
    }
    reason = QStringLiteral("the printer refused the label: %1").arg(lastError());
    return std::nullopt;
}

// What became of the label should it not reach the job, which is cancelled: not left to wait for
// a document that never comes, nor to print one that came after the deadline.
std::optional<PrintAnswer> IppJob::sendDocument(int job)
{
    if (m_deadline.hasExpired())
        return cancel(job);
    ipp_t *request = jobRequest(IPP_OP_SEND_DOCUMENT, job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 documentFormat().constData());
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    if (succeeded(sendWithLabel(request, m_deadline).get()))
        return std::nullopt;
    if (m_deadline.hasExpired())
        return cancel(job);
    const QString reason = QStringLiteral("the printer refused the label: %1").arg(lastError());
    PrintAnswer answer = cancel(job);
    if (answer.late)
        answer = {false, reason};
    return answer;
}

PrintAnswer IppJob::follow(int job)
{
    m_waitEnd = m_deadline;
    for (;;) {
        if (m_deadline.hasExpired())
            return cancel(job);
        const Response state = jobState(job);
        // Canceled, aborted or completed: the job's end.
        if (stateOf(state.get()) >= IPP_JSTATE_CANCELED)
            return answerOf(job, state);
        QThread::msleep(quint64(qMin<qint64>(PollMs, m_deadline.remainingTime())));
    }
}

// On a connection of its own, as a call the deadline cut short leaves the old one midway. A cancel
// the printer refuses is a job that ended meanwhile, or one it cannot stop, as its state tells.
PrintAnswer IppJob::cancel(int job)
{
    m_waitEnd = afterDeadline();
    if (httpReconnect2(m_http, waitMs(m_waitEnd), nullptr) != 0)
        return late();
    const Response cancelled = call(jobRequest(IPP_OP_CANCEL_JOB, job));
    if (!cancelled || succeeded(cancelled.get()))
        return late();
    const Response state = jobState(job);
    if (stateOf(state.get()) == 0)
        return late();
    return answerOf(job, state);
}

IppJob::Response IppJob::jobState(int job)
{
    static const char *const asked[] = {"job-state", "job-state-reasons", "job-state-message"};
    ipp_t *request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(asked)), nullptr, asked);
    return call(request);
}

PrintAnswer IppJob::answerOf(int job, const Response &state)
{
    const int value = stateOf(state.get());
    if (value == IPP_JSTATE_COMPLETED)
        return {true, jobText(job)};
    // The printer says why (media-empty-error) of itself, the job mostly only where it stands.
    QStringList said = printerReasons() + keywords(state.get(), "job-state-reasons");
    const char *message =
        ippGetString(ippFindAttribute(state.get(), "job-state-message", IPP_TAG_TEXT), 0, nullptr);
    if (message && *message)
        said << QString::fromUtf8(message);
    return {false, QStringLiteral("job %1 %2: %3")
                       .arg(jobText(job), QString::fromUtf8(ippEnumString("job-state", value)),
                            said.join(QStringLiteral(", ")))};
}

QStringList IppJob::printerReasons()
{
    static const char *const asked[] = {"printer-state-reasons"};
    ipp_t *request = this->request(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(asked)), nullptr, asked);
    return keywords(call(request).get(), "printer-state-reasons");
}

QString IppJob::jobText(int job) const
{
    if (m_queueName.isEmpty())
        return QString::number(job);
    return QStringLiteral("%1-%2").arg(m_queueName, QString::number(job));
}

QDeadlineTimer IppJob::afterDeadline() const
{
    return m_deadline + AfterDeadlineMs;
}

QString IppJob::lastError()
{
    return QString::fromUtf8(cupsLastErrorString());
}
