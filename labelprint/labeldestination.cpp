// A destination read from its text: a CUPS queue's name, an ipp://, ipps:// or socket:// URL, or
// file:DIR.
#include "labelprint/labeldestination.h"

#include <QUrl>

#include <algorithm>

namespace {

// The port a raw printer listens on unless told otherwise, as JetDirect's does.
constexpr quint16 RawPrintPort = 9100;

// CUPS refuses a queue's name of more than 127 bytes, or holding a blank, a control character,
// '/', '\\', '?', '#' or a quote.
bool isQueueName(const QString &text)
{
    return !text.isEmpty() && text.toUtf8().size() <= 127 &&
           std::none_of(text.begin(), text.end(), [](QChar c) {
               return c.isSpace() || c.category() == QChar::Other_Control ||
                      QStringLiteral("/\\?#'\"").contains(c);
           });
}

QString notADestination(const QString &text, const QString &why)
{
    return QStringLiteral("'%1' names no label printer: %2; give a CUPS queue's name, "
                          "ipp://HOST/PATH, ipps://HOST/PATH, socket://HOST:PORT or file:DIR")
        .arg(text, why);
}

std::variant<LabelDestination, QString> urlDestination(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return notADestination(text, QStringLiteral("its address names no host"));
    // A password given here would show wherever the destination is shown.
    if (!url.userInfo().isEmpty())
        return notADestination(text,
                               QStringLiteral("a printer's address holds no user or password"));
    if (url.scheme() != QLatin1String("socket"))
        return LabelDestination{LabelDestination::Kind::Ipp, url.toString(), 0};
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment() || url.port() == 0)
        return notADestination(text, QStringLiteral("a socket's address is a host and a port"));
    return LabelDestination{LabelDestination::Kind::Socket, url.host(),
                            quint16(url.port(RawPrintPort))};
}

} // namespace

std::variant<LabelDestination, QString> LabelDestination::parse(const QString &text)
{
    for (const char *scheme : {"ipp://", "ipps://", "socket://"}) {
        if (text.startsWith(QLatin1String(scheme)))
            return urlDestination(text);
    }
    if (text.startsWith(QLatin1String("file:"))) {
        const QString folder = text.mid(5);
        if (folder.isEmpty())
            return notADestination(text, QStringLiteral("file: names no folder"));
        return LabelDestination{Kind::Folder, folder, 0};
    }
    if (!isQueueName(text)) {
        return notADestination(text, QStringLiteral("a queue's name holds no blank, control "
                                                    "character, /, \\, ?, #, or quote"));
    }
    return LabelDestination{Kind::Queue, text, 0};
}
