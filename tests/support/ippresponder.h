// A printer of a test's own that speaks just enough IPP, over HTTP/1.1 on a loopback port, to show
// which operations a client sends in which order, and to answer as the test says, late or not at
// all: what ippeveprinter cannot be made to do.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <functional>
#include <memory>
#include <optional>

// The numbers that IPP gives the operations, statuses and job states the tests use.
namespace ipp {
enum Operation : int {
    PrintJob = 0x0002,
    CreateJob = 0x0005,
    SendDocument = 0x0006,
    CancelJob = 0x0008,
    GetJobAttributes = 0x0009,
    GetPrinterAttributes = 0x000b,
};
enum Status : int {
    SuccessfulOk = 0x0000,
    ClientErrorNotPossible = 0x0404,
    ServerErrorOperationNotSupported = 0x0501,
};
enum JobState : int { Processing = 5, Canceled = 7, Aborted = 8, Completed = 9 };
} // namespace ipp

// A request as the printer read it: the first value of each attribute, as it came, and the
// document after them.
struct IppRequest {
    int operation = 0;
    quint32 id = 0;
    QHash<QByteArray, QByteArray> attributes;
    QByteArray document;

    int integer(const QByteArray &name) const
    {
        const QByteArray value = attributes.value(name);
        return value.size() == 4 ? qFromBigEndian<qint32>(value.constData()) : -1;
    }

    static std::optional<IppRequest> parse(const QByteArray &message)
    {
        if (message.size() < 8)
            return std::nullopt;
        IppRequest request;
        request.operation = qFromBigEndian<quint16>(message.constData() + 2);
        request.id = qFromBigEndian<quint32>(message.constData() + 4);
        qsizetype at = 8;
        const auto field = [&](QByteArray &value) {
            if (at + 2 > message.size())
                return false;
            const qsizetype length = qFromBigEndian<quint16>(message.constData() + at);
            if (at + 2 + length > message.size())
                return false;
            value = message.mid(at + 2, length);
            at += 2 + length;
            return true;
        };
        while (at < message.size()) {
            const auto tag = quint8(message[at++]);
            // End of the attributes, after which the document comes.
            if (tag == 0x03) {
                request.document = message.mid(at);
                return request;
            }
            // The start of a group.
            if (tag < 0x10)
                continue;
            QByteArray name;
            QByteArray value;
            if (!field(name) || !field(value))
                return std::nullopt;
            // A further value of the attribute before has no name.
            if (!name.isEmpty() && !request.attributes.contains(name))
                request.attributes.insert(name, value);
        }
        return std::nullopt;
    }
};

// How the printer answers a request: its status and, where they are not 0, the job's id and its
// state with the reason for it; after so long, or never, the connection closed instead.
struct IppAnswer {
    int status = ipp::SuccessfulOk;
    int jobId = 0;
    int jobState = 0;
    QByteArray jobReason = "none";
    int holdMs = 0;
    bool hangUp = false;

    QByteArray message(quint32 requestId) const
    {
        QByteArray out;
        const auto number = [&](auto value) {
            char bytes[sizeof value];
            qToBigEndian(value, bytes);
            out.append(bytes, sizeof value);
        };
        const auto attribute = [&](quint8 tag, const QByteArray &name, const QByteArray &value) {
            out += char(tag);
            number(quint16(name.size()));
            out += name;
            number(quint16(value.size()));
            out += value;
        };
        const auto integer = [](qint32 value) {
            QByteArray bytes(4, Qt::Uninitialized);
            qToBigEndian(value, bytes.data());
            return bytes;
        };
        out += QByteArray("\x02\x00", 2);
        number(quint16(status));
        number(requestId);
        out += char(0x01);
        attribute(0x47, "attributes-charset", "utf-8");
        attribute(0x48, "attributes-natural-language", "en");
        if (jobId != 0 || jobState != 0) {
            out += char(0x02);
            if (jobId != 0)
                attribute(0x21, "job-id", integer(jobId));
            if (jobState != 0) {
                attribute(0x23, "job-state", integer(jobState));
                attribute(0x44, "job-state-reasons", jobReason);
            }
        }
        out += char(0x03);
        return out;
    }
};

// The printer: each request answered as the test's function says, in turn on its connection, as
// libcups sends one at a time.
class IppResponder : public QTcpServer {
public:
    using Answering = std::function<IppAnswer(const IppRequest &)>;

    explicit IppResponder(Answering answering)
        : m_answering(std::move(answering))
    {
        listen(QHostAddress::LocalHost);
    }
    // Its connections first, which would otherwise answer what comes as they close.
    ~IppResponder() override
    {
        for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
            socket->disconnect();
            delete socket;
        }
    }
    IppResponder(const IppResponder &) = delete;
    IppResponder &operator=(const IppResponder &) = delete;

    QString uri() const { return QStringLiteral("ipp://127.0.0.1:%1/ipp/print").arg(serverPort()); }

    QList<int> operations() const
    {
        QList<int> operations;
        for (const IppRequest &request : requests)
            operations << request.operation;
        return operations;
    }
    // Every connection the client opened it has closed again, so that all it sent has been read.
    bool clientGone() const { return m_connections > 0 && m_open == 0; }

    // Each request as it came, on whichever connection.
    QList<IppRequest> requests;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++m_connections;
        ++m_open;
        // What has come of a request so far, which both go on with.
        const auto incoming = std::make_shared<Incoming>();
        const auto readOn = [this, socket, incoming] {
            incoming->buffer += socket->readAll();
            while (const std::optional<QByteArray> body = incoming->take(*socket))
                answer(*socket, *body);
        };
        connect(socket, &QTcpSocket::readyRead, socket, readOn);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, readOn] {
            readOn();
            --m_open;
            socket->deleteLater();
        });
    }

private:
    // A request's HTTP, read as it comes: its headers, then its body with its length or in chunks;
    // a chunk's size it cannot read ends the body there, which then is no request.
    struct Incoming {
        QByteArray buffer;
        bool inBody = false;
        bool chunked = false;
        qsizetype length = 0;
        QByteArray body;

        std::optional<QByteArray> take(QTcpSocket &socket)
        {
            if (!inBody) {
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return std::nullopt;
                const QList<QByteArray> lines = buffer.left(end).toLower().split('\n');
                buffer.remove(0, end + 4);
                inBody = true;
                chunked = false;
                length = 0;
                body.clear();
                for (const QByteArray &line : lines) {
                    const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
                    if (line.startsWith("content-length:"))
                        length = value.toLongLong();
                    else if (line.startsWith("transfer-encoding:"))
                        chunked = value == "chunked";
                    else if (line.startsWith("expect:") && value == "100-continue")
                        socket.write("HTTP/1.1 100 Continue\r\n\r\n");
                }
            }
            if (chunked && !takeChunks())
                return std::nullopt;
            if (!chunked) {
                if (buffer.size() < length)
                    return std::nullopt;
                body = buffer.left(length);
                buffer.remove(0, length);
            }
            inBody = false;
            return body;
        }

        // Until the last, empty chunk and the blank line after it.
        bool takeChunks()
        {
            for (;;) {
                const qsizetype lineEnd = buffer.indexOf("\r\n");
                if (lineEnd < 0)
                    return false;
                bool read = false;
                const qsizetype size =
                    buffer.left(lineEnd).split(';').first().trimmed().toLongLong(&read, 16);
                if (!read) {
                    buffer.clear();
                    body.clear();
                    return true;
                }
                if (size == 0) {
                    const qsizetype end = buffer.indexOf("\r\n\r\n", lineEnd);
                    if (end < 0)
                        return false;
                    buffer.remove(0, end + 4);
                    return true;
                }
                if (buffer.size() < lineEnd + 2 + size + 2)
                    return false;
                body += buffer.mid(lineEnd + 2, size);
                buffer.remove(0, lineEnd + 2 + size + 2);
            }
        }
    };

    void answer(QTcpSocket &socket, const QByteArray &body)
    {
        const std::optional<IppRequest> request = IppRequest::parse(body);
        // One it cannot read shows as operation 0, and gets no answer.
        requests << request.value_or(IppRequest{});
        const IppAnswer answer = request ? m_answering(*request) : IppAnswer{};
        if (!request || answer.hangUp) {
            socket.disconnectFromHost();
            return;
        }
        const QByteArray message = answer.message(request->id);
        const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n"
                                    "Content-Length: " +
                                    QByteArray::number(message.size()) + "\r\n\r\n" + message;
        // Owned by the socket, the answer goes with it should the client close it first.
        QTimer::singleShot(answer.holdMs, &socket, [&socket, response] { socket.write(response); });
    }

    Answering m_answering;
    int m_connections = 0;
    int m_open = 0;
};
