// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

// The desktop's notifications (the freedesktop org.freedesktop.Notifications service on the
// session bus). Each notice has a key of ours: showing a key again replaces its notification,
// withdrawing it closes it. Nothing is waited for: where no service answers (no session bus,
// no notification service), nothing happens and no error is raised.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    struct Notice {
        QString summary;
        QString body;
        // Shown until the person acts on it.
        bool urgent = false;
    };

    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    // On the session bus; without one (or off the desktops that have it) nothing is shown.
    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    void show(const QString& key, const Notice& notice);
    void withdraw(const QString& key);

Q_SIGNALS:
    // The person chose the notification (its default action).
    void activated(const QString& key);

private Q_SLOTS:
    void _actionInvoked(uint id, const QString& action);
    void _closed(uint id, uint reason);

private:
    struct Slot {
        uint id = 0;           // the service's id, 0 while none
        bool waiting = false;  // a Notify call has not answered yet
        // What to do once it answers: show this instead, or close.
        std::optional<Notice> next;
        bool withdrawn = false;
    };

    void _notify(const QString& key, const Notice& notice);
    void _close(uint id);
    QString _keyOf(uint id) const;

    bool connected_ = false;
    bool markup_ = true;  // until the service says otherwise, the body is written as markup
    QHash<QString, Slot> slots_;
};
