#pragma once

#include "configrecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr auto ConfigFileName = "doungle.hex";

// Next to the executable, or in the per-user data directory when that is not writable
// (an installed program lives in /usr/bin).
QString configFilePath(const QString &exeDir, const QString &userDataDir);
QString configFilePath();

// Replaces the file atomically, so it never holds a short or mixed record. False when it
// cannot be written.
bool writeConfigFile(const QString &path, const ConfigRecord &record);

struct ConfigFileContent {
    std::optional<QByteArray> bytes;
    QString error;
};

// Reads at most maxSize bytes; a longer file is refused rather than cut.
ConfigFileContent readConfigFile(const QString &path, qsizetype maxSize);
