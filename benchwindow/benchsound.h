// The bench window's sounds, for a dongle passed and for one failed, and for a check's verdicts.
#pragma once

#include "benchfront/benchtexts.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

// Short sounds the operator tells apart without looking: a rising one for a dongle done, a low
// one for a dongle failed or set aside, and at a check station one for each verdict. Played by the
// desktop's sound player when it has one (paplay, else aplay), each a child of its own that ends by
// itself; else the system's beep.
class BenchSound : public QObject {
public:
    explicit BenchSound(QObject *parent = nullptr);

    void play(BenchTexts::Sound sound);

private:
    QString soundFile(BenchTexts::Sound sound);

    const QString m_player;
    QTemporaryDir m_folder;
    int m_playing = 0;
};
