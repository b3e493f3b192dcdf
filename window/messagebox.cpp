// The message boxes, widened to show their caption whole.
#include "window/messagebox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

QString applicationTitle(const QString &executableFileName)
{
    const QString base = executableFileName.section(QLatin1Char('.'), 0, 0);
    return base.left(1) + base.mid(1).toLower();
}

int widthForCaption(const QString &caption)
{
    // Window managers draw captions in bold more often than not.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The window menu, minimise, maximise and close: each about as wide as the bar is high.
    const int buttons = 4 * (metrics.height() + 6);
    const int margins = 2 * 8;
    return metrics.horizontalAdvance(caption) + buttons + margins;
}

void showMessageBox(const QString &caption, const QString &text, const QString &informativeText,
                    QWidget *parent)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.setInformativeText(informativeText);
    // The box fixes its own size from its layout when shown, so the width goes into the layout.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        const int contentWidth = widthForCaption(caption) - grid->contentsMargins().left() -
                                 grid->contentsMargins().right();
        grid->addItem(new QSpacerItem(contentWidth, 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box.exec();
}

void ShowMessage(const QString &text, const QString &informativeText)
{
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    showMessageBox(applicationTitle(exe), text, informativeText);
}
