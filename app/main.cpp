#include "mainform.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
