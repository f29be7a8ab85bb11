#pragma once

#include <QPlainTextEdit>

// A text box of the window: a sunken multi-line box without scroll bars that Tab leaves. It
// shows the focus ring while it has the focus, and its selection only then.
class TextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TextBox(QWidget *parent = nullptr);

signals:
    // The text changed. textChanged() also comes for every input method event, those that
    // leave the text as it was included: the empty commit that Wayland's text input sends as
    // the focus leaves, IBus's empty update as it comes, a composition shown and withdrawn.
    void plainTextChanged();

protected:
    bool event(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_text;
};
