#include "Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace {

TMessageFunction& MessageFunction()
{
    static TMessageFunction function;
    return function;
}

}  // namespace

void ShowMessage(const QString& text)
{
    if (MessageFunction()) {
        MessageFunction()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void SetMessageFunction(TMessageFunction function) { MessageFunction() = std::move(function); }

void RunHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowMessage(QString::fromStdString(error.what()));
    } catch (...) {
        ShowMessage(QStringLiteral("Unknown error"));
    }
}
