// vantorel-crashnotice: started by the client's crash handler, beside the
// client's program, to tell the user that the client failed and where the
// report lies. It takes no arguments and touches no file.
#include <QApplication>
#include <QMessageBox>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("Application Crash"),
                          QStringLiteral("The application has crashed. A dump file has been created in the "
                                         "application folder.\nPlease restart this application."),
                          QMessageBox::Ok);
    return 0;
}
