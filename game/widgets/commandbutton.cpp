#include "game/widgets/commandbutton.h"
#include "game/widgets/focusring.h"

#include <QKeyEvent>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStylePainter>

// Some styles, GNOME's Adwaita among them, draw every button in their own colours; Fusion,
// Qt's own, draws the button's. Drawn by Fusion with Fusion's colours around it, the button
// looks the same on every desktop, and its black text stays readable on it in a dark style.
CommandButton::CommandButton(const QString &caption, const QColor &colour, QWidget *parent)
    : QPushButton(caption, parent)
{
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    fusion->setParent(this);
    setStyle(fusion);
    QPalette palette = fusion->standardPalette();
    palette.setColor(QPalette::Button, colour);
    palette.setColor(QPalette::ButtonText, Qt::black);
    // Dimmed while disabled, and still legible: 3:1 or more on the window's button colours.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(96, 64, 96));
    setPalette(palette);
    setAutoDefault(false);
    setDefault(false);
}

// As QPushButton paints itself, with the ring in place of the style's focus mark.
void CommandButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
    if (hasFocus())
        paintButtonFocusRing(painter, rect(), *this);
}

// Return and Enter press the focused button, as Space does. Neither button is a default
// button: with the focus elsewhere, they press neither.
void CommandButton::keyPressEvent(QKeyEvent *event)
{
    const bool press = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!press) {
        QPushButton::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        click();
    event->accept();
}
