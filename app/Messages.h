#pragma once
// The application-wide error handler: an exception that escapes an event handler is shown in
// a message box and the window goes on. Qt lets no exception cross its event loop, so every
// handler runs inside RunHandler.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

enum class TMessageKind { Error, Information };

// Shows text in a message box centred on owner (the active window when null) and waits until
// the user dismisses it.
void ShowMessage(const QString& text, QWidget* owner = nullptr);
void ShowInformation(const QString& text, QWidget* owner = nullptr);

// Asks a question with the given buttons, the first being the default and the last (of more
// than one) the one Escape and the close box press; returns the index of the button pressed.
int Ask(const QString& text, const QStringList& buttons, QWidget* owner = nullptr);

// Replace the message and question boxes, so tests can read the messages and answer the
// questions instead of facing a modal box. An empty function brings the box back.
using TMessageFunction = std::function<void(const QString& text, TMessageKind kind)>;
void SetMessageFunction(TMessageFunction function);
using TQuestionFunction = std::function<int(const QString& text, const QStringList& buttons)>;
void SetQuestionFunction(TQuestionFunction function);

// Runs an event handler; shows the message of any exception that escapes it.
void RunHandler(const std::function<void()>& handler);
