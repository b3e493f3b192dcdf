// A module's path from the program's own, and its loading with its build checked.
#include "contracts/programmodule.h"

#include "platform/folders.h"

#include <QDir>
#include <QLibrary>

#include <cstring>

QString programModulePath(const char *fromProgram)
{
    // The path is cleaned as text, so ".." steps in fromProgram are folded without asking the file
    // system, and the file need not exist.
    return QDir::cleanPath(Folders::executable() + u'/' + QLatin1String(fromProgram));
}

std::variant<QFunctionPointer, QString> moduleEntry(const QString &path, const ModuleBuild &build,
                                                    const char *entry)
{
    // QLibrary does not unload when it goes out of scope, so the entry returned stays callable
    // after this local object is gone.
    QLibrary library(path);
    if (!library.load())
        return library.errorString();
    // A module without the build function resolves to null, and is refused below as of build
    // "unknown".
    const auto buildOf = reinterpret_cast<ModuleBuildOf>(library.resolve(build.symbol));
    const char *built = buildOf ? buildOf() : nullptr;
    if (!built || std::strcmp(built, build.build) != 0) {
        return QStringLiteral("%1 is of build %2, this program of build %3; install the two from "
                              "the same build")
            .arg(library.fileName(), built ? QString::fromUtf8(built) : QStringLiteral("unknown"),
                 QLatin1String(build.build));
    }
    // Looked up only after the builds match, so nothing but the build function is called in a
    // module that is refused.
    if (const QFunctionPointer function = library.resolve(entry))
        return function;
    return library.errorString();
}
