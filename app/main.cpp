#include <QApplication>

#include "Unit_vcl.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jlsview"));
    TForm1 form;
    form.show();
    OpenFromCommandLine(form, QApplication::arguments());
    return QApplication::exec();
}
