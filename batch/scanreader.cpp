// ScanReader: standard input read a piece at a time as it becomes readable, cut into lines.
#include "batch/scanreader.h"

#include "ledger/unitcode.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {
// A line this long is refused as too long whatever follows (a character is 4 bytes at most), so
// the rest of it need not be kept: a stream with no line break cannot fill the memory.
constexpr qsizetype MostKept = std::max(MaxUnitLength, MaxLabelScanLength) * 4 + 1;
} // namespace

ScanReader::ScanReader(QObject *parent)
    : QObject(parent)
    , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &ScanReader::readable);
}

// One read a time it is readable: standard input stays blocking, as it is the shell's too.
void ScanReader::readable()
{
    char bytes[4096];
    const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        m_notifier.setEnabled(false);
        if (!m_line.isEmpty())
            give();
        emit ended();
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        // The LF of a CR LF ends no second line.
        const bool secondHalf = byte == '\n' && m_afterCr;
        m_afterCr = byte == '\r';
        if (secondHalf)
            continue;
        if (byte == '\n' || byte == '\r')
            give();
        else if (m_line.size() < MostKept)
            m_line.append(byte);
    }
}

void ScanReader::give()
{
    const QString code = QString::fromLocal8Bit(m_line);
    m_line.clear();
    emit scanned(code);
}
