// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screens/invitation_holder.h"
#include "screens/session.h"

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class RelayModel;
class PrintState;
class UrlOpener;
class LinkReceiver;

// The main screen's own state: the tab and section shown, the invitation for the connection
// dialog and whether one is open, and the flows that the screen's buttons start. The dialogs
// and the printer screen are shown by the QML side when this object asks for them; it answers
// through dialogClosed(), answer() and printerScreenClosed().
class RelayScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(Session* session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(int tab READ tab NOTIFY changed)
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY changed)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
    Q_PROPERTY(QString tabTitle READ tabTitle NOTIFY changed)
    Q_PROPERTY(InvitationHolder* invitation READ invitation CONSTANT)
    Q_PROPERTY(QString reusableLink READ reusableLink NOTIFY changed)

public:
    // The tabs of the main screen, in their order.
    enum Tab { JobsTab, ConnectionsTab, PrinterTab };
    Q_ENUM(Tab)

    static constexpr int snackMilliseconds = 4000;

    explicit RelayScreenState(QObject* parent = nullptr);
    ~RelayScreenState() override;

    Session* session() const { return session_; }
    // Takes the relay, print state, URL opener and link receiver of the session and starts
    // listening to links (those that arrived before are handled first). Once only.
    void setSession(Session* session);

    int tab() const { return tab_; }
    int section() const { return section_; }
    void setSection(int section);
    bool dialogOpen() const { return dialogOpen_; }
    QString tabTitle() const;
    InvitationHolder* invitation() { return &invitation_; }
    // In the demonstration, the last connection link received, which a dialog opened by hand
    // offers again (its link field filled in); empty otherwise.
    QString reusableLink() const;

    // Shows a Tab. Refused while the relay is busy; leaving the Impressions tab turns automatic
    // printing off.
    Q_INVOKABLE void navigate(int index);
    // Opens the connection dialog; by hand (fromLink false) it starts at the entry form.
    Q_INVOKABLE void connect(bool fromLink = false);
    Q_INVOKABLE void openBrivel();
    Q_INVOKABLE void archivePending();
    Q_INVOKABLE void forget(const QString& key);
    Q_INVOKABLE void useConnection(const QString& key);
    Q_INVOKABLE void diagnostic();
    // The action of a notice of RelayView::notices; "Réessayer" that succeeds also takes
    // away the error it showed.
    Q_INVOKABLE void noticeAction(RelayView::NoticeKind kind);
    // The notice's close button.
    Q_INVOKABLE void noticeDismissed(RelayView::NoticeKind kind);
    // A link text handed over by the desktop.
    void receiveLink(const QString& link);

    // Answers from the QML side.
    Q_INVOKABLE void dialogClosed(bool paired);
    Q_INVOKABLE void answer(bool accepted);
    Q_INVOKABLE void printerScreenClosed();

    // The running flows, for tests that wait for them.
    QCoro::Task<> connectFlow(bool fromLink);
    QCoro::Task<> openBrivelFlow();
    QCoro::Task<> archivePendingFlow();
    QCoro::Task<> forgetFlow(QString key);
    QCoro::Task<> useConnectionFlow(QString key);
    QCoro::Task<> diagnosticFlow();
    // Asks the relay's reprint question, if any, and passes the answer on.
    QCoro::Task<> reprintFlow();
    QCoro::Task<> retryFlow();

Q_SIGNALS:
    void changed();
    void sessionChanged();
    void snackRequested(const QString& text, int milliseconds);
    void dialogRequested();
    void confirmRequested(const QString& title, const QString& text, const QString& refuse,
                          const QString& accept, bool destructive);
    void printerScreenRequested();
    // Internal: resume the flows that wait for the QML side.
    void dialogFinished(bool paired);
    void answered(bool accepted);
    void printerScreenFinished();

private:
    // A destructive question has the refusal as its default answer (Enter refuses).
    QCoro::Task<bool> confirm(QString title, QString text, QString refuse, QString accept,
                              bool destructive = false);

    QPointer<Session> session_;
    RelayModel* relay_ = nullptr;
    PrintState* print_ = nullptr;
    UrlOpener* opener_ = nullptr;
    QPointer<LinkReceiver> links_;
    QMetaObject::Connection linkSubscription_;
    int tab_ = JobsTab;
    int section_ = 0;
    bool dialogOpen_ = false;
    // The printer screen is asked for or shows: one at a time.
    bool diagnosing_ = false;
    bool askingReprint_ = false;
    InvitationHolder invitation_;
    QString lastLink_;
};
