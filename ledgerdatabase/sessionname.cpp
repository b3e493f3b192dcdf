// A session's name, from the machine, its boot, the process and a token; and the tokens of this
// process's ledgers that still exist.
#include "ledgerdatabase/sessionname.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSysInfo>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>

#include <signal.h>
#include <unistd.h>

namespace {

// A session's name begins with this word, then the machine, the boot, the process and the
// object whose session it is.
constexpr auto SessionNameWord = "tolvane";
enum SessionNameField { Word, Machine, Boot, Process, Token, SessionNameFields };
// What a session's name holds for what cannot be told.
constexpr auto Unknown = "-";

QByteArray digestOf(const QByteArray &text)
{
    return text.isEmpty()
               ? QByteArray(Unknown)
               : QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(8);
}

QByteArray fileText(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray linkTarget(const char *path)
{
    std::array<char, 128> target{};
    const ssize_t length = ::readlink(path, target.data(), target.size());
    return length > 0 ? QByteArray(target.data(), length) : QByteArray();
}

// "MACHINE BOOT". The machine is its machine-id with its host name (a cloned machine keeps the
// id) and its process namespace, within which a process id is one process.
const QByteArray &thisMachineAndBoot()
{
    static const QByteArray boot = [] {
        QByteArray machine = fileText("/etc/machine-id");
        if (machine.isEmpty())
            machine = fileText("/var/lib/dbus/machine-id");
        if (!machine.isEmpty()) {
            machine +=
                ' ' + QSysInfo::machineHostName().toUtf8() + ' ' + linkTarget("/proc/self/ns/pid");
        }
        return digestOf(machine) + ' ' + digestOf(fileText("/proc/sys/kernel/random/boot_id"));
    }();
    return boot;
}

QByteArray newToken()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QByteArray::number(random & 0xffffffffffffULL, 16).rightJustified(12, '0');
}

// The tokens of this process's ledgers that exist: a session of this process with another token
// is one of a ledger that is gone.
class LiveTokens {
public:
    static LiveTokens &instance()
    {
        static LiveTokens tokens;
        return tokens;
    }
    void add(const QByteArray &token)
    {
        const std::lock_guard lock(m_mutex);
        m_tokens.insert(token);
    }
    void remove(const QByteArray &token)
    {
        const std::lock_guard lock(m_mutex);
        m_tokens.erase(token);
    }
    bool contains(const QByteArray &token)
    {
        const std::lock_guard lock(m_mutex);
        return m_tokens.contains(token);
    }

private:
    std::mutex m_mutex;
    std::set<QByteArray> m_tokens;
};

} // namespace

SessionName::SessionName()
    : m_token(newToken())
{
    LiveTokens::instance().add(m_token);
}

SessionName::~SessionName()
{
    LiveTokens::instance().remove(m_token);
}

QByteArray SessionName::text(const QByteArray &given) const
{
    QByteArray name = QByteArray(SessionNameWord) + ' ' + thisMachineAndBoot() + ' ' +
                      QByteArray::number(::getpid()) + ' ' + m_token;
    // The name the URI or the environment gave, after: the server keeps 63 bytes.
    if (!given.isEmpty())
        name += ' ' + given;
    return name;
}

bool SessionName::mayBeGone(const QByteArray &holder) const
{
    const QList<QByteArray> fields = holder.split(' ');
    if (fields.size() < SessionNameFields || fields[Word] != SessionNameWord)
        return false;
    const QList<QByteArray> own = thisMachineAndBoot().split(' ');
    if (fields[Token] == m_token)
        return true;
    if (fields[Machine] == Unknown || fields[Machine] != own[0])
        return false;
    if (fields[Boot] != own[1])
        return fields[Boot] != Unknown && own[1] != Unknown;
    bool isNumber = false;
    const pid_t pid = fields[Process].toInt(&isNumber);
    if (!isNumber || pid <= 0)
        return false;
    if (pid == ::getpid())
        return !LiveTokens::instance().contains(fields[Token]);
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}
