// QrCode: the bytes encoded by libqrencode, and its modules read.
#include "labeldraw/qrcode.h"

#include <qrencode.h>

#include <memory>

QrCode::QrCode(int width, QByteArray modules)
    : m_width(width)
    , m_modules(std::move(modules))
{}

std::optional<QrCode> QrCode::encode(const QByteArray &bytes)
{
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.data()),
                          0, QR_ECLEVEL_M),
        QRcode_free);
    if (!code)
        return std::nullopt;
    return QrCode(code->width, QByteArray(reinterpret_cast<const char *>(code->data),
                                          qsizetype(code->width) * code->width));
}

bool QrCode::dark(int x, int y) const
{
    // The low bit of each module's byte is its colour; the others say what part of the code
    // it is.
    return (m_modules.at(qsizetype(y) * m_width + x) & 1) != 0;
}
