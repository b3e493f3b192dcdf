// A label's QR code (QrCode), with libqrencode.
#pragma once

#include <QByteArray>

#include <optional>

// A QR code's modules, at error correction M, in the smallest version that holds the bytes.
class QrCode {
public:
    // Nothing when the bytes are more than a QR code holds.
    static std::optional<QrCode> encode(const QByteArray &bytes);

    // Modules a side, without the quiet zone.
    int width() const { return m_width; }
    bool dark(int x, int y) const;

private:
    QrCode(int width, QByteArray modules);

    int m_width;
    QByteArray m_modules;
};
