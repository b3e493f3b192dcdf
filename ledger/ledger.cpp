// The CSV ledger: its lines as CSV and JSON, read back on opening, each appended and synced before
// what it records goes on.
#include "ledger/ledger.h"

#include "plan/csvreader.h"
#include "transaction/settingstext.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where each of the ledger's columns lies in its header: the settings from FirstSetting on, then
// the outcome, the detail and the unit.
enum LedgerColumn { Time, Row, Port, Adapter, FirstSetting };

qsizetype outcomeColumn()
{
    return FirstSetting + qsizetype(settingFields().size());
}

qsizetype unitColumn()
{
    return outcomeColumn() + 2;
}

QStringList ledgerColumns(bool withUnit = true)
{
    QStringList columns{QStringLiteral("time"), QStringLiteral("row"), QStringLiteral("port"),
                        QStringLiteral("adapter")};
    for (const SettingField &field : settingFields())
        columns << field.name;
    columns << QStringLiteral("outcome") << QStringLiteral("detail");
    if (withUnit)
        columns << QStringLiteral("unit");
    return columns;
}

QString writeError(const QString &path)
{
    return QStringLiteral("%1: cannot be written: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

Ledger::OpenError cannotWrite(const QString &path)
{
    return {Ledger::Failure::CannotWrite, writeError(path)};
}

// The line's columns as texts, in the header's order.
QStringList columnTexts(const LedgerLine &line)
{
    QStringList texts{line.time.toUTC().toString(Qt::ISODateWithMs), QString::number(line.row),
                      line.port, line.adapter};
    for (const SettingField &field : settingFields())
        texts << line.settings.*field.member;
    return texts << outcomeName(line.outcome) << line.detail << line.unit;
}

// A ledger of an earlier Tolvane has no unit column: its lines are read without one.
std::variant<LedgerLine, QString> lineFromFields(const QStringList &fields, bool withUnit)
{
    const qsizetype columns = ledgerColumns(withUnit).size();
    if (fields.size() != columns)
        return QStringLiteral("%1 fields, a ledger line has %2").arg(fields.size()).arg(columns);
    LedgerLine line;
    line.time = QDateTime::fromString(fields[Time], Qt::ISODateWithMs).toUTC();
    if (!line.time.isValid())
        return QStringLiteral("time '%1' is not a date and time").arg(fields[Time]);
    bool isNumber = false;
    line.row = fields[Row].toInt(&isNumber);
    if (!isNumber || line.row < 1)
        return QStringLiteral("row '%1' is not a line number").arg(fields[Row]);
    line.port = fields[Port];
    line.adapter = fields[Adapter];
    qsizetype column = FirstSetting;
    for (const SettingField &field : settingFields())
        line.settings.*field.member = fields[column++];
    const std::optional<Outcome> outcome = outcomeNamed(fields[column]);
    if (!outcome)
        return QStringLiteral("unknown outcome '%1'").arg(fields[column]);
    line.outcome = *outcome;
    line.detail = fields[column + 1];
    if (withUnit)
        line.unit = fields[unitColumn()];
    return line;
}

std::optional<QByteArray> readFrom(int fd)
{
    QByteArray content;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, off_t(content.size()));
        if (count == 0)
            return content;
        if (count < 0 && errno != EINTR)
            return std::nullopt;
        if (count > 0)
            content.append(buffer, count);
    }
}

// One write(2), so that a reader never sees part of it; a short write counts as a failure.
bool writeAtOnce(int fd, const QByteArray &bytes, ssize_t &written)
{
    do
        written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    while (written < 0 && errno == EINTR);
    return written == bytes.size();
}

// A new file's name is on the disk only once its folder is synced.
bool syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// What a ledger's file holds: its lines, those that cannot be read ("LINE: what"), whether its
// header has the unit column, and whether its last line has no line break (torn).
struct LedgerText {
    std::vector<LedgerLine> lines;
    QStringList unreadable;
    bool withUnit = true;
    bool torn = false;
};

std::variant<LedgerText, QString> readLedgerText(const QByteArray &content, const QString &path)
{
    const qsizetype whole = content.lastIndexOf('\n') + 1;
    const CsvText csv = readCsv(content.first(whole));
    LedgerText text;
    const bool isLedger = !csv.lines.empty() && csv.lines.front().number == 1;
    text.withUnit = isLedger && csv.lines.front().fields == ledgerColumns();
    if (!text.withUnit && (!isLedger || csv.lines.front().fields != ledgerColumns(false))) {
        return QStringLiteral("%1 is not a Tolvane ledger: its first line is not %2")
            .arg(path, ledgerHeader());
    }
    // In line order, as readCsv gives its errors apart from its lines.
    std::multimap<int, QString> unreadable;
    for (const CsvError &error : csv.errors)
        unreadable.emplace(error.line, error.text);
    std::for_each(csv.lines.begin() + 1, csv.lines.end(), [&](const CsvLine &line) {
        auto read = lineFromFields(line.fields, text.withUnit);
        if (auto *readLine = std::get_if<LedgerLine>(&read))
            text.lines.push_back(std::move(*readLine));
        else
            unreadable.emplace(
                line.number,
                QStringLiteral("%1: %2").arg(line.number).arg(std::get<QString>(read)));
    });
    for (auto &[line, what] : unreadable)
        text.unreadable << what;
    if (whole < content.size()) {
        text.unreadable
            << QStringLiteral("%1: cut off: no line break at its end").arg(content.count('\n') + 1);
        text.torn = true;
    }
    return text;
}

} // namespace

QByteArray LedgerLine::toCsv() const
{
    QStringList fields;
    for (QString text : columnTexts(*this))
        fields << csvField(text.replace(u'\r', u' ').replace(u'\n', u' '));
    return fields.join(u',').toUtf8() + '\n';
}

QString LedgerLine::toJson() const
{
    const QStringList keys = ledgerColumns();
    const QStringList texts = columnTexts(*this);
    const std::vector<JsonMember> settingMembers = membersOf(settings);
    const qsizetype detailColumn = outcomeColumn() + 1;
    std::vector<JsonMember> members;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i >= FirstSetting && i < outcomeColumn()) {
            members.push_back(settingMembers[size_t(i - FirstSetting)]);
            continue;
        }
        const bool mayBeNull = i == Adapter || i == detailColumn || i == unitColumn();
        members.push_back({keys[i],
                           mayBeNull && texts[i].isEmpty() ? std::nullopt : std::optional(texts[i]),
                           i == Row});
    }
    return jsonSettings(members);
}

QString ledgerHeader()
{
    return ledgerColumns().join(u',');
}

QString ledgerHeaderWithoutUnit()
{
    return ledgerColumns(false).join(u',');
}

QString defaultLedgerPath(const QString &planPath)
{
    const QLatin1String csv(".csv");
    const QString base =
        planPath.endsWith(csv, Qt::CaseInsensitive) ? planPath.chopped(csv.size()) : planPath;
    return base + QStringLiteral(".ledger.csv");
}

Ledger::Ledger(const QString &path, int fd)
    : m_path(path)
    , m_fd(fd)
{}

Ledger::~Ledger()
{
    ::close(m_fd);
    if (m_earlierFd >= 0)
        ::close(m_earlierFd);
}

std::variant<std::unique_ptr<Ledger>, Ledger::OpenError> Ledger::open(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return cannotWrite(path);
    std::unique_ptr<Ledger> ledger(new Ledger(path, fd));
    int locked = 0;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK)
        return OpenError{Failure::InUse, QStringLiteral("%1 is in use by another batch").arg(path)};
    if (locked != 0)
        return cannotWrite(path);
    if (auto error = ledger->readBack())
        return *error;
    return ledger;
}

std::optional<Ledger::OpenError> Ledger::readBack()
{
    const std::optional<QByteArray> content = readFrom(m_fd);
    if (!content)
        return cannotWrite(m_path);
    const QByteArray header = ledgerHeader().toUtf8() + '\n';
    if (header.startsWith(*content)) {
        // New, or its header torn before it was on the disk.
        ssize_t written = 0;
        if ((!content->isEmpty() && ::ftruncate(m_fd, 0) != 0) ||
            !writeAtOnce(m_fd, header, written) || ::fsync(m_fd) != 0 || !syncFolderOf(m_path))
            return cannotWrite(m_path);
        return std::nullopt;
    }
    std::variant<LedgerText, QString> read = readLedgerText(*content, m_path);
    if (auto *notLedger = std::get_if<QString>(&read))
        return OpenError{Failure::CannotWrite, *notLedger};
    LedgerText &text = std::get<LedgerText>(read);
    m_earlierLines = std::move(text.lines);
    m_unreadable = std::move(text.unreadable);
    m_lineBreakFirst = text.torn;
    if (!text.withUnit && !bringUp(*content))
        return cannotWrite(m_path);
    return std::nullopt;
}

// The same file with a unit column, empty on every line, put in its place at once: a reader sees
// the one or the other. The earlier file stays open and locked until the ledger closes, so that a
// batch that opened it before the rename still finds it in use.
bool Ledger::bringUp(const QByteArray &content)
{
    QByteArray brought = ledgerHeader().toUtf8() + '\n';
    const qsizetype whole = content.lastIndexOf('\n') + 1;
    qsizetype from = content.indexOf('\n') + 1;
    while (from < whole) {
        const qsizetype lineEnd = content.indexOf('\n', from);
        const qsizetype fieldsEnd =
            lineEnd > from && content[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        const QByteArray fields = content.sliced(from, fieldsEnd - from);
        // A blank line, which every reader passes over, would become a line of empty fields.
        brought += fields.trimmed().isEmpty() ? fields : fields + ',';
        brought += content.sliced(fieldsEnd, lineEnd + 1 - fieldsEnd);
        from = lineEnd + 1;
    }
    brought += content.sliced(whole);
    struct stat earlier {};
    if (::fstat(m_fd, &earlier) != 0)
        return false;
    const QByteArray name = QFile::encodeName(m_path);
    const QByteArray temporary = name + ".unit";
    // One left by a bring-up that a power cut ended goes; a name made in the ledger's folder by
    // someone else is never followed.
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               earlier.st_mode & 0777);
    if (fd < 0)
        return false;
    ssize_t written = 0;
    // Its owner's too, where this user may give it (root bringing up a user's ledger): a
    // ledger that its owner can no longer write would end the next batch.
    if ((::fchown(fd, earlier.st_uid, earlier.st_gid) != 0 && errno != EPERM) ||
        ::fchmod(fd, earlier.st_mode & 0777) != 0 || !writeAtOnce(fd, brought, written) ||
        ::fsync(fd) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(temporary.constData(), name.constData()) != 0 || !syncFolderOf(m_path)) {
        ::close(fd);
        ::unlink(temporary.constData());
        return false;
    }
    m_earlierFd = m_fd;
    m_fd = fd;
    return true;
}

std::variant<std::vector<LedgerLine>, QString> Ledger::readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
    const QByteArray content = file.readAll();
    // A ledger a batch has just made, before its header is whole, as open() takes it.
    if (QByteArray(ledgerHeader().toUtf8() + '\n').startsWith(content))
        return std::vector<LedgerLine>();
    std::variant<LedgerText, QString> read = readLedgerText(content, path);
    if (auto *notLedger = std::get_if<QString>(&read))
        return *notLedger;
    return std::move(std::get<LedgerText>(read).lines);
}

bool Ledger::append(const LedgerLine &line)
{
    QByteArray bytes = line.toCsv();
    if (m_lineBreakFirst)
        bytes.prepend('\n');
    ssize_t written = 0;
    if (!writeAtOnce(m_fd, bytes, written)) {
        m_error = written < 0 ? writeError(m_path)
                              : QStringLiteral("%1: cannot be written: %2 of %3 bytes written")
                                    .arg(m_path)
                                    .arg(written)
                                    .arg(bytes.size());
        // What did get there is a torn line of its own.
        m_lineBreakFirst = m_lineBreakFirst || written > 0;
        return false;
    }
    m_lineBreakFirst = false;
    if (::fdatasync(m_fd) != 0) {
        m_error = writeError(m_path);
        return false;
    }
    return true;
}
