#include "game/widgets/picturebox.h"
#include "game/widgets/focusring.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// A cell as screen readers see it: a button named for its place and described by what it
// shows, whose press is a click.
class PictureBoxAccessible : public QAccessibleWidget
{
public:
    explicit PictureBoxAccessible(PictureBox *box)
        : QAccessibleWidget(box, QAccessible::Button)
    { }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Description ? box()->description() : QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            emit box()->clicked();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    PictureBox *box() const { return static_cast<PictureBox *>(widget()); }
};

QAccessibleInterface *pictureBoxAccessible(const QString &, QObject *object)
{
    auto *box = qobject_cast<PictureBox *>(object);
    return box ? new PictureBoxAccessible(box) : nullptr;
}

} // namespace

PictureBox::PictureBox(QWidget *parent)
    : QLabel(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(pictureBoxAccessible);
        return true;
    }();
    Q_UNUSED(accessible)
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFocusPolicy(Qt::StrongFocus);
}

void PictureBox::setImage(CellImage image, const QPixmap &pixmap)
{
    // Every tick puts the door back, mostly where it already shows: repainting
    // the same picture would wake the screen every second for nothing.
    if (image == m_image && pixmap.cacheKey() == this->pixmap().cacheKey())
        return;
    m_image = image;
    setPixmap(pixmap);
    descriptionChanged();
    emit imageChanged();
}

void PictureBox::setKeyName(const QString &key)
{
    m_keyName = key;
    descriptionChanged();
}

QString PictureBox::imageName() const
{
    static const char *const names[]
        = {QT_TR_NOOP("閉じた扉"), QT_TR_NOOP("ヌピ"), QT_TR_NOOP("正気に返ったヌピ")};
    return tr(names[int(m_image)]);
}

QString PictureBox::description() const
{
    return m_keyName.isEmpty() ? imageName()
                               //: A door's description: %1 what it shows, %2 the key that hits it.
                               : tr("%1（%2キー）").arg(imageName(), m_keyName);
}

// Screen readers keep a description they read until told that it changed. Qt's AT-SPI bridge
// tells it with the object where the new text belongs, and Orca, which speaks the new text of
// the object with the focus, then fails; so the focused cell's change waits until the focus has
// moved on to another control, and what the cell shows meanwhile is told by its window.
void PictureBox::descriptionChanged()
{
    if (hasFocus())
        m_descriptionUntold = true;
    else
        tellDescriptionChanged();
}

void PictureBox::tellDescriptionChanged()
{
    m_descriptionUntold = false;
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

// Told after the focus has moved on: the screen reader hears of the new focus first. A window
// that goes inactive, or a menu that opens, keeps the cell where screen readers may still be.
void PictureBox::focusOutEvent(QFocusEvent *event)
{
    QLabel::focusOutEvent(event);
    if (!m_descriptionUntold || event->reason() == Qt::ActiveWindowFocusReason
        || event->reason() == Qt::PopupFocusReason)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_descriptionUntold && !hasFocus())
                tellDescriptionChanged();
        },
        Qt::QueuedConnection);
}

// The frame, the focus ring while focused, is the window's own, round the picture, so the mark
// hides nothing of the creature.
void PictureBox::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    paintBoxFrame(painter, rect(), *this);
}

// The press, not the release, is the hit: a whack is instant.
void PictureBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

// Qt hands a widget the second press of a double click as this event alone, in
// place of a press: it is one hit. QWidget's default would pass it on to
// mousePressEvent and so count that press twice.
void PictureBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    event->accept();
}

// Space, Return and Enter hit the focused cell, as they press a focused button; once however
// long they are held.
void PictureBox::keyPressEvent(QKeyEvent *event)
{
    const bool press = event->key() == Qt::Key_Space
        ? event->modifiers() == Qt::NoModifier
        : (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!press) {
        QLabel::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        emit clicked();
    event->accept();
}
