// Entry point of ov, the query program: the application object and the main window.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvanta");
    QApplication::setOrganizationName("Kestrum Group");
    QMainWindow window;
    window.setWindowTitle("Orvanta");
    window.show();
    return app.exec();
}
