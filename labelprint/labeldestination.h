// Where labels go (LabelDestination), read from --label-printer.
#pragma once

#include <QString>

#include <variant>

// Where labels go, as --label-printer names it.
struct LabelDestination {
    enum class Kind {
        // A CUPS queue by its name, through the local CUPS server.
        Queue,
        // An IPP printer: ipp://HOST[:PORT]/RESOURCE or ipps://...
        Ipp,
        // A printer that takes its own language on a raw socket: socket://HOST[:PORT].
        Socket,
        // file:DIR, a file of the bytes a printer would get for each label.
        Folder,
    };
    Kind kind = Kind::Folder;
    // The queue's name, the printer's URI, the socket's host, or the folder.
    QString name;
    // The socket's port.
    quint16 port = 0;

    // The destination, or why the text names none.
    static std::variant<LabelDestination, QString> parse(const QString &text);

    bool operator==(const LabelDestination &) const = default;
};
