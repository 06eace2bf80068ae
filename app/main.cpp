#include <QApplication>
#include <cstdlib>

#include "Unit_vcl.h"

int main(int argc, char* argv[])
{
    int code = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("jlsview"));
        TForm1 form;
        form.show();
        OpenFromCommandLine(form, QApplication::arguments());
        code = QApplication::exec();
        // Quit does not wait for a decode that cannot be interrupted; the settings are
        // written already.
        if (TForm1::RunningDecodes() > 0)
            std::_Exit(code);
    }
    return code;
}
