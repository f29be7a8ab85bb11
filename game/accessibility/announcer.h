#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <vector>

// Tells screen readers what the window shows when it changes, where no control's own event gets
// it spoken. It stands in the accessibility tree as a notification named by its latest news and
// shows anew for each, which Orca speaks. A screen reader reads the name as it comes to the
// event, so news goes out at most every newsGap: what is told meanwhile goes out as one piece of
// news, in the order told.
class Announcer : public QObject
{
    Q_OBJECT

public:
    static constexpr int newsGap = 250; // ms

    // Stands in area's part of the accessibility tree.
    explicit Announcer(QWidget *area);

    // Tells text, which places show; what the same places were to tell in the same news gives
    // way.
    void announce(const QString &text, const QWidgetList &places);

    QWidget *area() const;
    // The latest news, and where it shows on the screen; empty until the first.
    QString text() const { return m_text; }
    QRect rect() const;

signals:
    // The news reached the screen readers.
    void announced(const QString &text);

private:
    struct News
    {
        QString text;
        QWidgetList places;
    };

    void send();

    std::vector<News> m_pending;
    QWidgetList m_places; // all in the window, as long-lived as the announcer
    QString m_text;
    QTimer m_sender;
    QElapsedTimer m_sent; // since the latest news went out
};
