#pragma once

#include <QPlainTextEdit>

class QAccessibleEvent;

// A text box of the window: a sunken multi-line box without scroll bars that Tab leaves. It
// shows the focus ring while it has the focus, and its selection only then.
class TextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TextBox(QWidget *parent = nullptr);

    // Whether the focus, come by Tab, selects the whole text, for typing to replace it.
    void setSelectsAllOnTab(bool selects) { m_selectsAllOnTab = selects; }

signals:
    // The text changed. textChanged() also comes for every input method event, those that
    // leave the text as it was included: the empty commit that Wayland's text input sends as
    // the focus leaves, IBus's empty update as it comes, a composition shown and withdrawn.
    void plainTextChanged();

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Changes the selection as the focus comes or goes, untold to screen readers.
    void selectForFocus(bool all);
    static void tellScreenReaders(QAccessibleEvent *event);

    QString m_text;
    bool m_selectsAllOnTab = false;
    bool m_selectingForFocus = false;
};
