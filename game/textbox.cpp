#include "game/textbox.h"
#include "game/focusring.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QTextBlock>

namespace {

// A text box as screen readers see it: its text, with no children. Qt's own interface for a
// QPlainTextEdit lists the box's viewport and its two hidden scroll bars, nameless and of no
// size, and Qt offers no way to leave them out but an interface of one's own.
class TextBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
public:
    explicit TextBoxAccessible(TextBox *box)
        : QAccessibleWidget(box, QAccessible::EditableText)
    { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface && !box()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = true;
        state.multiLine = true;
        state.readOnly = box()->isReadOnly();
        state.editable = !box()->isReadOnly();
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        return type == QAccessible::Value ? box()->toPlainText() : QAccessibleWidget::text(type);
    }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    // Text: offsets are positions in the document, a line break counting one.
    QString text(int startOffset, int endOffset) const override
    {
        return box()->toPlainText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return box()->document()->characterCount() - 1; }
    int cursorPosition() const override { return box()->textCursor().position(); }
    void setCursorPosition(int position) override { select(position, position); }
    int selectionCount() const override { return box()->textCursor().hasSelection() ? 1 : 0; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        const QTextCursor cursor = box()->textCursor();
        const bool exists = selectionIndex == 0 && cursor.hasSelection();
        *startOffset = exists ? cursor.selectionStart() : 0;
        *endOffset = exists ? cursor.selectionEnd() : 0;
    }
    void addSelection(int startOffset, int endOffset) override { select(startOffset, endOffset); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        select(startOffset, endOffset);
    }
    void removeSelection(int) override { setCursorPosition(cursorPosition()); }
    QRect characterRect(int offset) const override
    {
        QTextCursor cursor(box()->document());
        cursor.setPosition(qBound(0, offset, characterCount()));
        const QRect before = box()->cursorRect(cursor);
        cursor.movePosition(QTextCursor::NextCharacter);
        const QRect after = box()->cursorRect(cursor);
        const int width = after.top() == before.top() ? after.left() - before.left() : 0;
        const QRect character(before.topLeft(), QSize(std::max(width, 1), before.height()));
        return character.translated(box()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint at = box()->viewport()->mapFromGlobal(point);
        return box()->viewport()->rect().contains(at) ? box()->cursorForPosition(at).position()
                                                      : -1;
    }
    // The box never scrolls: its text stands where it is.
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

    // Editable text, as typing would change it.
    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        QTextCursor cursor(box()->document());
        cursor.setPosition(qBound(0, startOffset, characterCount()));
        cursor.setPosition(qBound(0, endOffset, characterCount()), QTextCursor::KeepAnchor);
        cursor.insertText(text);
    }

private:
    TextBox *box() const { return static_cast<TextBox *>(widget()); }
    void select(int startOffset, int endOffset)
    {
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(qBound(0, startOffset, characterCount()));
        cursor.setPosition(qBound(0, endOffset, characterCount()), QTextCursor::KeepAnchor);
        box()->setTextCursor(cursor);
    }
};

QAccessibleInterface *textBoxAccessible(const QString &, QObject *object)
{
    auto *box = qobject_cast<TextBox *>(object);
    return box ? new TextBoxAccessible(box) : nullptr;
}

} // namespace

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
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = toPlainText();
        if (text == m_text)
            return;
        m_text = text;
        emit plainTextChanged();
    });
}

// The frame is painted here, not in paintEvent(), which paints the text inside it.
bool TextBox::event(QEvent *event)
{
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        QPainter painter(this);
        paintFocusRing(painter, rect(), *this);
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
