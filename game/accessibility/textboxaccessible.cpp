#include "game/accessibility/textboxaccessible.h"
#include "game/widgets/textbox.h"

#include <QAccessibleWidget>
#include <QTextBlock>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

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
    // Qt's defaults walk the text with a boundary finder and, in Qt 6.4, never return for a
    // word in Japanese text; these go by the box's own layout instead.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        return textOf(itemAt(offset, type), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        const int start = itemAt(offset, type).first;
        return textOf(start > 0 ? itemAt(start - 1, type) : Item(0, 0), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        const int end = itemAt(offset, type).second;
        const int count = characterCount();
        return textOf(end < count ? itemAt(end, type) : Item(count, count), startOffset, endOffset);
    }
    // The box never scrolls: its text stands where it is.
    void scrollToSubstring(int, int) override { }
    // One run of plain text: a screen reader reads a line run by run, and empty runs lost
    // Orca the line's last character.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        const bool inText = offset >= 0 && offset <= characterCount();
        *startOffset = inText ? 0 : -1;
        *endOffset = inText ? characterCount() : -1;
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
    using Item = std::pair<int, int>;

    TextBox *box() const { return static_cast<TextBox *>(widget()); }

    QString textOf(Item item, int *startOffset, int *endOffset) const
    {
        *startOffset = item.first;
        *endOffset = item.second;
        return text(item.first, item.second);
    }

    // The character, word, sentence, line or paragraph that holds the character at offset, as
    // [start, end). Lines and paragraphs end after their line break, as screen readers expect.
    // At the end of the text: no character or word, and the last of the larger items.
    Item itemAt(int offset, QAccessible::TextBoundaryType type) const
    {
        const int count = characterCount();
        if (offset == -2)
            offset = cursorPosition();
        offset = offset < 0 ? count : std::min(offset, count);
        if (type == QAccessible::NoBoundary)
            return {0, count};
        if (offset == count
            && (type == QAccessible::CharBoundary || type == QAccessible::WordBoundary))
            return {count, count};

        QTextCursor cursor(box()->document());
        cursor.setPosition(offset);
        const QTextBlock block = cursor.block();
        const int blockEnd = block.position() + block.length() - 1;
        const auto withBreak = [&](int end) {
            return end == blockEnd && end < count ? end + 1 : end;
        };
        switch (type) {
        case QAccessible::CharBoundary:
            cursor.movePosition(QTextCursor::NextCharacter);
            return {offset, cursor.position()};
        case QAccessible::WordBoundary: {
            cursor.movePosition(QTextCursor::StartOfWord);
            const int start = cursor.position();
            cursor.movePosition(QTextCursor::EndOfWord);
            return {start, std::max(cursor.position(), std::min(offset + 1, count))};
        }
        case QAccessible::SentenceBoundary: {
            const QString text = block.text();
            QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
            const int inBlock = std::min(offset - block.position(), int(text.size()) - 1);
            if (inBlock < 0)
                return {block.position(), withBreak(blockEnd)};
            finder.setPosition(inBlock);
            const int start = finder.isAtBoundary() ? inBlock : finder.toPreviousBoundary();
            finder.setPosition(inBlock);
            const int end = finder.toNextBoundary();
            return {block.position() + std::max(start, 0),
                    withBreak(block.position() + (end < 0 ? int(text.size()) : end))};
        }
        case QAccessible::LineBoundary: {
            cursor.movePosition(QTextCursor::StartOfLine);
            const int start = cursor.position();
            cursor.movePosition(QTextCursor::EndOfLine);
            return {start, withBreak(cursor.position())};
        }
        default:
            return {block.position(), withBreak(blockEnd)};
        }
    }

    void select(int startOffset, int endOffset)
    {
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(qBound(0, startOffset, characterCount()));
        cursor.setPosition(qBound(0, endOffset, characterCount()), QTextCursor::KeepAnchor);
        box()->setTextCursor(cursor);
    }
};

} // namespace

QAccessibleInterface *textBoxAccessible(const QString &, QObject *object)
{
    auto *box = qobject_cast<TextBox *>(object);
    return box ? new TextBoxAccessible(box) : nullptr;
}
