// A shared ledger's URI read as libpq reads it, with the bench's defaults before it, and refused
// when it holds a password.
#include "ledgerdatabase/connectiontarget.h"

#include "ledgerdatabase/hostlookup.h"
#include "ledgerdatabase/pqtext.h"

#include <QRegularExpression>

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>

namespace {

using Kind = SharedLedger::Error::Kind;

// Before the URI's own parameters, which override them. A bench learns within seconds that a
// server or its network is gone, not after the kernel's two hours of keepalive. The session
// names itself once connected (SessionName).
constexpr auto DefaultConnectTimeout = "2";
constexpr std::array<std::pair<const char *, const char *>, 5> Defaults{{
    {"connect_timeout", DefaultConnectTimeout},
    {"keepalives_idle", "5"},
    {"keepalives_interval", "2"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "10000"},
}};

// A URI libpq cannot read may quote itself in its reason, so one that looks as if it held a
// password (user:password@ or password=) is refused as such instead.
bool looksLikeItHoldsPassword(const QString &uri)
{
    static const QRegularExpression userPassword(QStringLiteral("^[a-z]+://[^/?#@]*:[^/?#]*@"));
    static const QRegularExpression passwordParameter(QStringLiteral("[?&]password="));
    return userPassword.match(uri).hasMatch() || passwordParameter.match(uri).hasMatch();
}

SharedLedger::Error passwordRefused()
{
    return {Kind::PasswordInUri,
            QStringLiteral("the database URI holds a password: leave it out of the URI and put "
                           "it in ~/.pgpass (or the file PGPASSFILE names), in PGPASSWORD, or in "
                           "a service file (PGSERVICEFILE)"),
            {}};
}

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

QByteArray optionOf(const Options &options, const char *keyword)
{
    for (const PQconninfoOption *option = options.get(); option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, keyword) == 0)
            return option->val;
    }
    return {};
}

// The URI's parameters, or why it cannot be used.
std::variant<Options, SharedLedger::Error> parsedUri(const QByteArray &uri)
{
    char *reason = nullptr;
    Options options(PQconninfoParse(uri.constData(), &reason), PQconninfoFree);
    if (!options) {
        const QString message = reason ? textOf(reason) : QStringLiteral("out of memory");
        PQfreemem(reason);
        if (looksLikeItHoldsPassword(QString::fromUtf8(uri)))
            return passwordRefused();
        return SharedLedger::Error{Kind::BadUri, message, {}};
    }
    if (!optionOf(options, "password").isEmpty())
        return passwordRefused();
    return options;
}

// The hosts libpq connects to, and their ports when each has its own, when one of them is a name
// to look up. None when the addresses are given (hostaddr) or the URI names a service, whose
// file may name other hosts; nor when the ports do not match the hosts, which libpq refuses.
std::pair<QByteArrayList, QByteArrayList> hostsToLookUp(const Options &uri)
{
    const Options defaults(PQconndefaults(), PQconninfoFree);
    if (!optionOf(uri, "hostaddr").isEmpty() || !optionOf(defaults, "hostaddr").isEmpty() ||
        !optionOf(uri, "service").isEmpty())
        return {};
    const auto either = [&](const char *keyword) {
        const QByteArray value = optionOf(uri, keyword);
        return value.isEmpty() ? optionOf(defaults, keyword) : value;
    };
    const QByteArrayList hosts = either("host").split(',');
    QByteArrayList ports = either("port").split(',');
    if (std::ranges::none_of(hosts, needsLookup))
        return {};
    if (ports.size() == 1)
        ports.clear();
    else if (ports.size() != hosts.size())
        return {};
    return {hosts, ports};
}

std::chrono::seconds connectTimeoutOf(const Options &uri)
{
    QByteArray seconds = optionOf(uri, "connect_timeout");
    if (seconds.isEmpty())
        seconds = DefaultConnectTimeout;
    return std::chrono::seconds(std::max(2, seconds.toInt()));
}

} // namespace

std::variant<ConnectionTarget, SharedLedger::Error> connectionTargetOf(const QString &uri)
{
    if (!SharedLedger::isDatabaseUri(uri))
        return SharedLedger::Error{
            Kind::BadUri, QStringLiteral("not a postgresql:// or postgres:// URI"), {}};
    const QByteArray uriBytes = uri.toUtf8();
    auto parsed = parsedUri(uriBytes);
    if (auto *refused = std::get_if<SharedLedger::Error>(&parsed))
        return *refused;
    const Options &options = std::get<Options>(parsed);

    ConnectionTarget target;
    for (const auto &[keyword, value] : Defaults) {
        target.parameters.keywords << keyword;
        target.parameters.values << value;
    }
    // The texts go as UTF-8 whatever the URI says.
    target.parameters.keywords << "dbname"
                               << "client_encoding";
    target.parameters.values << uriBytes << "UTF8";
    std::tie(target.hosts, target.ports) = hostsToLookUp(options);
    target.connectTimeout = connectTimeoutOf(options);
    return target;
}
