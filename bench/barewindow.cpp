// The least a Qt Widgets program does to show a window, built as Tolvane is; with a TEXT, the
// window is a label that shows it, and so loads the fonts any window with a word in it needs.
//   barewindow [TEXT]
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <memory>

int main(int argc, char *argv[])
{
    const QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const auto window = arguments.size() > 1 ? std::make_unique<QLabel>(arguments.at(1))
                                             : std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Bare"));
    window->show();
    return QApplication::exec();
}
