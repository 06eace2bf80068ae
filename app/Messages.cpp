/*
 * Shows messages and asks questions in modal boxes, or hands them to a replacement function where
 * one is set. RunHandler sends exceptions down the same path, so a handler's error also reaches
 * the replacement. The replacements are state shared by the whole process and held without a lock;
 * like the boxes, they belong to the GUI thread.
 */
#include "Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <exception>

namespace {

TMessageFunction& MessageFunction()
{
    // A static inside the function is built at the first call, whatever the order of
    // initialisation elsewhere; the reference lets the setter assign to it.
    static TMessageFunction function;
    return function;
}

TQuestionFunction& QuestionFunction()
{
    static TQuestionFunction function;
    return function;
}

QWidget* OwnerOr(QWidget* owner)
{
    // A box with a parent centres on it; without one it would centre on the screen.
    if (owner)
        return owner->window();
    // This is null when no window of the application is active, and the box then has no parent.
    return QApplication::activeWindow();
}

void Show(const QString& text, TMessageKind kind, QWidget* owner)
{
    if (MessageFunction()) {
        MessageFunction()(text, kind);
        return;
    }
    QMessageBox box(kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QApplication::applicationName(), text, QMessageBox::Ok, OwnerOr(owner));
    box.exec();
}

}  // namespace

void ShowMessage(const QString& text, QWidget* owner) { Show(text, TMessageKind::Error, owner); }

void ShowInformation(const QString& text, QWidget* owner) { Show(text, TMessageKind::Information, owner); }

int Ask(const QString& text, const QStringList& buttons, QWidget* owner)
{
    if (QuestionFunction())
        return QuestionFunction()(text, buttons);
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text, QMessageBox::NoButton,
                    OwnerOr(owner));
    // Keeps the buttons in the caller's order, since the box arranges them by role as the platform
    // likes.
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The last button of more than one is the way out, which Escape also takes.
        const bool last = i + 1 == buttons.size() && buttons.size() > 1;
        added << box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    if (!added.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    box.exec();
    // Gives -1 when the box closed without one of these buttons, so callers must take any
    // unexpected index as a refusal.
    return static_cast<int>(added.indexOf(box.clickedButton()));
}

void SetMessageFunction(TMessageFunction function) { MessageFunction() = std::move(function); }

void SetQuestionFunction(TQuestionFunction function) { QuestionFunction() = std::move(function); }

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
