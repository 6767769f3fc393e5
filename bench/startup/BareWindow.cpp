// The least a Qt 6 Widgets program costs: one empty window, shown at once.
// The start-up benchmark holds the player's memory and first window
// against it.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(361, 305);
    window.show();
    return QApplication::exec();
}
