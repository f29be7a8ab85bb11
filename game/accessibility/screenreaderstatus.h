#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Whether a screen reader runs, as the desktop's accessibility bus tells it (the property
// org.a11y.Status.ScreenReaderEnabled, which screen readers set), followed as it changes. No
// session bus, no accessibility bus or no property reads as none. Asks without waiting.
class ScreenReaderStatus : public QObject
{
    Q_OBJECT

public:
    explicit ScreenReaderStatus(QObject *parent = nullptr);

    bool isEnabled() const { return m_enabled; }

signals:
    void enabledChanged(bool enabled);

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    void query();
    void setEnabled(bool enabled);

    bool m_enabled = false;
};
