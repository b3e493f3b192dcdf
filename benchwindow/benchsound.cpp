// The sounds, made as WAV tones and played by a child of their own, or the beep.
#include "benchwindow/benchsound.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace {
constexpr int SampleRate = 8000;
// Sounds never pile up behind a player that hangs.
constexpr int MostPlaying = 4;

void appendLe(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// 8-bit mono PCM, each tone (Hz, ms) faded in and out so that it does not click.
QByteArray wave(const std::vector<std::pair<int, int>> &tones)
{
    QByteArray samples;
    for (const auto &[hertz, ms] : tones) {
        const int count = SampleRate * ms / 1000;
        const int fade = SampleRate / 200;
        for (int i = 0; i < count; ++i) {
            const double envelope = std::min({1.0, double(i) / fade, double(count - i) / fade});
            const double value =
                std::sin(2 * std::numbers::pi * hertz * i / SampleRate) * envelope * 0.6;
            samples.append(char(quint8(128 + std::lround(value * 127))));
        }
    }
    QByteArray file("RIFF");
    appendLe(file, quint32(36 + samples.size()), 4);
    file.append("WAVEfmt ");
    appendLe(file, 16, 4);
    appendLe(file, 1, 2); // PCM
    appendLe(file, 1, 2); // mono
    appendLe(file, SampleRate, 4);
    appendLe(file, SampleRate, 4); // bytes a second
    appendLe(file, 1, 2);          // bytes a frame
    appendLe(file, 8, 2);          // bits a sample
    file.append("data");
    appendLe(file, quint32(samples.size()), 4);
    return file + samples;
}

QString soundPlayer()
{
    for (const char *name : {"paplay", "aplay"}) {
        QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}
} // namespace

BenchSound::BenchSound(QObject *parent)
    : QObject(parent)
    , m_player(soundPlayer())
{}

void BenchSound::play(BenchTexts::Sound sound)
{
    if (sound == BenchTexts::Sound::None)
        return;
    const QString file = m_player.isEmpty() ? QString() : soundFile(sound);
    if (file.isEmpty()) {
        QApplication::beep();
        return;
    }
    if (m_playing >= MostPlaying)
        return;
    // A child of this object: it is reaped when it ends, and ended with the window.
    auto *player = new QProcess(this);
    player->setStandardOutputFile(QProcess::nullDevice());
    player->setStandardErrorFile(QProcess::nullDevice());
    ++m_playing;
    connect(player, &QProcess::finished, this, [this, player] {
        --m_playing;
        player->deleteLater();
    });
    connect(player, &QProcess::errorOccurred, this, [this, player](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        --m_playing;
        player->deleteLater();
        QApplication::beep();
    });
    player->start(m_player, {file});
}

// Written once into a folder of its own, which goes with the window.
QString BenchSound::soundFile(BenchTexts::Sound sound)
{
    if (!m_folder.isValid())
        return {};
    using Sound = BenchTexts::Sound;
    // Done rises, failed falls; a check's verdicts are beats of one tone, high when it agrees
    // and low when it does not, so that no one hears a check as a dongle set up. 0 Hz is a rest.
    const auto [name, tones] = [sound]() -> std::pair<QString, std::vector<std::pair<int, int>>> {
        switch (sound) {
        case Sound::Fail:
            return {QStringLiteral("fail.wav"), {{330, 160}, {220, 260}}};
        case Sound::Agreed:
            return {QStringLiteral("agreed.wav"), {{1047, 80}, {0, 60}, {1047, 80}}};
        case Sound::Differs:
            return {QStringLiteral("differs.wav"),
                    {{262, 150}, {0, 60}, {262, 150}, {0, 60}, {262, 150}}};
        case Sound::None:
        case Sound::Pass:
            break;
        }
        return {QStringLiteral("pass.wav"), {{880, 90}, {1320, 140}}};
    }();
    QString path = m_folder.filePath(name);
    if (QFile::exists(path))
        return path;
    QSaveFile out(path);
    const QByteArray bytes = wave(tones);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return {};
    return path;
}
