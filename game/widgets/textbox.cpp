#include "game/widgets/textbox.h"
#include "game/accessibility/textboxaccessible.h"
#include "game/widgets/focusring.h"

#include <QAccessible>
#include <QPainter>

TextBox::TextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(textBoxAccessible);
        // Another handler, a test's say, stays as it is.
        if (QAccessible::UpdateHandler other = QAccessible::installUpdateHandler(tellScreenReaders))
            QAccessible::installUpdateHandler(other);
        return true;
    }();
    Q_UNUSED(accessible)
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    document()->setDocumentMargin(1);
    // Some styles' selected text stands under 4.5:1 from their highlight, Fusion's white on its
    // blue among them: the highlight darkens or lightens until it is readable, with room for
    // glyph stems that antialiasing leaves short of the text's full colour.
    QPalette readable = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        readable.setColor(group, QPalette::Highlight,
                          contrasting(readable.color(group, QPalette::Highlight),
                                      readable.color(group, QPalette::HighlightedText), 5));
    }
    setPalette(readable);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = toPlainText();
        if (text == m_text)
            return;
        m_text = text;
        emit plainTextChanged();
    });
}

// The frame, the focus ring while focused, is the window's own. It is painted here, not in
// paintEvent(), which paints the text inside it.
bool TextBox::event(QEvent *event)
{
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        paintBoxFrame(painter, rect(), *this);
    }
    return handled;
}

void TextBox::focusInEvent(QFocusEvent *event)
{
    if (m_selectsAllOnTab
        && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason))
        selectForFocus(true);
    QPlainTextEdit::focusInEvent(event);
}

// A selection left behind would look like the focus. A menu or another window taking the
// focus for a while leaves it, as the text to be typed over.
void TextBox::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        selectForFocus(false);
}

void TextBox::selectForFocus(bool all)
{
    QTextCursor cursor = textCursor();
    if (all)
        cursor.select(QTextCursor::Document);
    else
        cursor.clearSelection();
    m_selectingForFocus = true;
    setTextCursor(cursor);
    m_selectingForFocus = false;
}

// The selection a box makes as the focus comes or goes reaches screen readers with the focus
// event that comes with it. Told on its own as well, before it, Orca speaks the box's text
// twice on Tab, and "text unselected" as the focus leaves. Qt tells screen readers everything
// through one handler, which this one wraps; so do the Qt tests that install one.
void TextBox::tellScreenReaders(QAccessibleEvent *event)
{
    const auto *box = qobject_cast<const TextBox *>(event->object());
    const bool ownSelection = event->type() == QAccessible::TextSelectionChanged
        || event->type() == QAccessible::TextCaretMoved;
    if (box && box->m_selectingForFocus && ownSelection)
        return;
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(tellScreenReaders);
}
