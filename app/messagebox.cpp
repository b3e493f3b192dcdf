/*
 * Shows a modal message box captioned with a title derived from the running executable's file
 * name.
 */
#include "messagebox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString applicationTitle(const QString &executableFileName)
{
    const QString base = executableFileName.section(QLatin1Char('.'), 0, 0);
    // From "ABC.DEF.x" the base is "ABC" and the title "Abc"; an empty name gives an empty title.
    return base.left(1) + base.mid(1).toLower();
}

void ShowMessage(const QString &text, const QString &informativeText)
{
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(exe), text, QMessageBox::Ok);
    box.setInformativeText(informativeText);
    box.exec();
}
