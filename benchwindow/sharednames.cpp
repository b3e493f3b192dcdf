// SharedNames: the names in a shared ledger side by side, and the server's name from its URI.
#include "benchwindow/sharednames.h"

#include "benchwindow/elidedlabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

SharedNames::SharedNames(const QString &planName, const QString &bench, QWidget *parent)
    : QWidget(parent)
{
    // No margins of its own: the row lines up with the tiles under it.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins({});
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("Plan name:"),
         planName.isEmpty() ? QStringLiteral("the plan file's name") : planName},
        {QStringLiteral("Bench:"), bench.isEmpty() ? QStringLiteral("the host's name") : bench},
    };
    for (const auto &[title, name] : names) {
        row->addWidget(new QLabel(title, this));
        auto *value = new ElidedLabel(this);
        value->setName(name);
        row->addWidget(value);
    }
    row->addWidget(new QLabel(QStringLiteral("Server:"), this));
    m_server = new ElidedLabel(this);
    m_server->setAccessibleDescription(QStringLiteral("The shared ledger's server"));
    m_server->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The room left, cut first: a socket's folder may be long, and the names beside it are what an
    // operator looks for.
    row->addWidget(m_server, 1);
}

void SharedNames::setServer(const QString &name)
{
    m_server->setName(name);
}

QString connectingText(const QString &ledgerUri)
{
    const QUrl uri(ledgerUri);
    const QUrlQuery query(uri);
    const QString host =
        uri.host().isEmpty() ? query.queryItemValue(QStringLiteral("host")) : uri.host();
    const int port = uri.port();
    QString server = host.isEmpty() ? QStringLiteral("the local server") : host;
    if (port > 0)
        server += u':' + QString::number(port);
    const QString database = uri.path().mid(1);
    if (!database.isEmpty())
        server += u'/' + database;
    return QStringLiteral("connecting to %1…").arg(server);
}
