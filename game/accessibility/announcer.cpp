/*
 * Collects news told in quick succession and hands it to screen readers as one accessible
 * notification, at most once every newsGap. announce queues each text with its places, dropping
 * any pending news for the same places, and arms a single-shot timer for what remains of the gap
 * since the last send. send joins the pending texts with newlines, keeps their places for rect()
 * and raises the accessibility events. AnnouncerAccessible, made by a factory installed once per
 * process, shows the latest text as its name and the area's interface as its parent.
 */
#include "game/accessibility/announcer.h"

#include <QAccessibleObject>
#include <QWidget>
#include <algorithm>

namespace {

// The announcer as screen readers see it: a notification named by the news, over its places.
class AnnouncerAccessible : public QAccessibleObject
{
public:
    explicit AnnouncerAccessible(Announcer *announcer)
        : QAccessibleObject(announcer)
    { }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer()->area());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? announcer()->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }
    QRect rect() const override { return announcer()->rect(); }

private:
    Announcer *announcer() const { return static_cast<Announcer *>(object()); }
};

QAccessibleInterface *announcerAccessible(const QString &, QObject *object)
{
    auto *announcer = qobject_cast<Announcer *>(object);
    // Gives null for any other object, so other factories or Qt's defaults serve it.
    return announcer ? new AnnouncerAccessible(announcer) : nullptr;
}

} // namespace

Announcer::Announcer(QWidget *area)
    : QObject(area)
{
    // The static runs its initialiser once, so the factory is installed only once however many
    // announcers are made.
    static const bool accessible = [] {
        QAccessible::installFactory(announcerAccessible);
        return true;
    }();
    Q_UNUSED(accessible)
    m_sender.setSingleShot(true);
    connect(&m_sender, &QTimer::timeout, this, &Announcer::send);
}

QWidget *Announcer::area() const
{
    return static_cast<QWidget *>(parent());
}

void Announcer::announce(const QString &text, const QWidgetList &places)
{
    // Places match only as whole lists: the same widgets in the same order.
    const auto same = std::find_if(m_pending.begin(), m_pending.end(),
                                   [&places](const News &news) { return news.places == places; });
    if (same != m_pending.end())
        m_pending.erase(same);
    m_pending.push_back({text, places});
    if (!m_sender.isActive())
        m_sender.start(m_sent.isValid() ? int(qMax<qint64>(0, newsGap - m_sent.elapsed())) : 0);
}

QRect Announcer::rect() const
{
    QRect united;
    // With no places this stays a null rectangle, since uniting with one keeps the other.
    for (const QWidget *place : m_places)
        united |= QRect(place->mapToGlobal(QPoint(0, 0)), place->size());
    return united;
}

void Announcer::send()
{
    QStringList texts;
    m_places.clear();
    for (const News &news : m_pending) {
        texts << news.text;
        m_places << news.places;
    }
    m_pending.clear();
    m_sent.start();
    // Read before m_text is overwritten, so only the first send reports the object as created.
    const bool first = m_text.isEmpty();
    m_text = texts.join(QLatin1Char('\n'));
    // A screen reader keeps the name it read until told that it changed; a notification speaks
    // as it shows.
    const QAccessible::Event events[]
        = {first ? QAccessible::ObjectCreated : QAccessible::NameChanged, QAccessible::ObjectShow};
    for (QAccessible::Event type : events) {
        QAccessibleEvent event(this, type);
        QAccessible::updateAccessibility(&event);
    }
    emit announced(m_text);
}
