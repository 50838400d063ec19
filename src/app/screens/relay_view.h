// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "providers/relay_model.h"
#include "screens/keyed_list_model.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <optional>

// What the main screen shows of the relay, derived from RelayModel: texts, counts, the enabled
// rules of its controls and the rows of its lists. It follows every change of the relay and
// forwards the screen's presses to it.
class RelayView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen's relay comes from Session.relay")

    Q_PROPERTY(bool busy READ busy NOTIFY flagsChanged)
    Q_PROPERTY(bool initialized READ initialized NOTIFY flagsChanged)
    Q_PROPERTY(bool automatic READ automatic NOTIFY flagsChanged)
    Q_PROPERTY(bool paperReady READ paperReady NOTIFY flagsChanged)
    Q_PROPERTY(bool hasActive READ hasActive NOTIFY connectionChanged)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY connectionChanged)
    Q_PROPERTY(QString activeUrl READ activeUrl NOTIFY connectionChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
    Q_PROPERTY(KeyedListModel* notices READ notices CONSTANT)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY connectionChanged)
    Q_PROPERTY(QString printerLine READ printerLine NOTIFY printersChanged)
    Q_PROPERTY(QString automaticTitle READ automaticTitle NOTIFY flagsChanged)
    Q_PROPERTY(QString automaticSubtitle READ automaticSubtitle NOTIFY flagsChanged)
    Q_PROPERTY(bool automaticEnabled READ automaticEnabled NOTIFY gatesChanged)
    Q_PROPERTY(bool printEnabled READ printEnabled NOTIFY gatesChanged)
    Q_PROPERTY(QStringList chipLabels READ chipLabels NOTIFY jobsChanged)
    Q_PROPERTY(KeyedListModel* inProgressJobs READ inProgressJobs CONSTANT)
    Q_PROPERTY(KeyedListModel* attentionJobs READ attentionJobs CONSTANT)
    Q_PROPERTY(KeyedListModel* historyJobs READ historyJobs CONSTANT)
    Q_PROPERTY(QString footer READ footer NOTIFY statusChanged)
    Q_PROPERTY(KeyedListModel* connections READ connections CONSTANT)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY flagsChanged)
    Q_PROPERTY(KeyedListModel* printers READ printers CONSTANT)
    Q_PROPERTY(int printerIndex READ printerIndex NOTIFY printersChanged)
    Q_PROPERTY(bool paperCheckEnabled READ paperCheckEnabled NOTIFY gatesChanged)
    Q_PROPERTY(QString paperSubtitle READ paperSubtitle NOTIFY jobsChanged)
    Q_PROPERTY(QStringList emptyTitles READ emptyTitles NOTIFY statusChanged)
    Q_PROPERTY(QStringList emptyMessages READ emptyMessages NOTIFY statusChanged)
    Q_PROPERTY(bool seeJobsEnabled READ seeJobsEnabled NOTIFY gatesChanged)
    // The pointer is over the queue's rows: what stands above them keeps its room meanwhile.
    Q_PROPERTY(bool pointerOverRows READ pointerOverRows NOTIFY pointerOverRowsChanged)
    Q_PROPERTY(int settleMilliseconds READ settleMilliseconds WRITE setSettleMilliseconds NOTIFY
                   settleMillisecondsChanged)

public:
    // The notices, in the order they are shown.
    enum NoticeKind {
        ProgressNotice,
        DoubtNotice,
        PrinterNotice,
        ErrorNotice,
        InformationNotice,
        PendingNotice,
        // Automatic printing stopped by the station once its cause went.
        HaltNotice
    };
    Q_ENUM(NoticeKind)

    explicit RelayView(RelayModel* relay, QObject* parent = nullptr);

    RelayModel* relay() const { return relay_; }

    bool busy() const { return relay_->busy(); }
    bool initialized() const { return relay_->initialized(); }
    bool automatic() const { return relay_->automatic(); }
    bool paperReady() const { return relay_->paperReady(); }
    bool hasActive() const { return relay_->active().has_value(); }
    QString headerSubtitle() const;
    QString activeUrl() const;
    QString statusLabel() const;
    QColor statusColor() const;
    // The notices in their order, keyed by kind (a NoticeKind), with the roles kind, name
    // ("progress", "doubt", "printer", "error", "notice", "pending"), text (the sentence),
    // detail (the technical part of the message, see NoticeText; often empty), icon, warning,
    // action (button text), actionEnabled, and closable when it offers "Masquer"
    // (dismissMessage). The doubt notice names the job whose print may be on paper; it shows
    // whatever else is shown, until the paper is confirmed again.
    KeyedListModel* notices() { return follow(&notices_); }
    QString deviceName() const;
    QString printerLine() const;
    QString automaticTitle() const;
    QString automaticSubtitle() const;
    bool automaticEnabled() const;
    // The rule of every "Imprimer" button.
    bool printEnabled() const;
    QStringList chipLabels() const;
    // The job rows of the three sections (in progress, needing attention, the others), keyed
    // by the job's id, with the roles jobId, title, subtitle, badge, badgeColor, attention,
    // attentionText, mark (a short caution label, often empty) and printable.
    // The job whose print may be on paper (the doubtful job, or the job of a waiting
    // "needs_review" report) stays in the first section, marked « Résultat à vérifier », and is
    // listed under « À vérifier » as well,
    // whatever the instance lists it as, until the paper is confirmed and its report is
    // delivered or archived. A job the instance shows as claimed while this station is not
    // printing it and holds no report for it is stuck: its row says so.
    // After "Imprimer" the rows keep their places (each showing its job's present state) until
    // the pointer leaves the list (releaseRows()) or, while the pointer is elsewhere, the
    // settle time after the print, so that the list does not slide
    // another row's button under the pointer.
    // They are read from the relay when first asked for, then follow its changes.
    KeyedListModel* inProgressJobs() { return jobsIn(0); }
    KeyedListModel* attentionJobs() { return jobsIn(1); }
    KeyedListModel* historyJobs() { return jobsIn(2); }
    // The rows of a section, 0 to 2.
    const QList<QVariantMap>& section(int index) { return jobsIn(index)->rows(); }
    // How long rows stay in place after a print, and how long a print button that has just
    // moved ignores presses (500 ms).
    int settleMilliseconds() const { return settle_.interval(); }
    bool pointerOverRows() const { return pointerOver_; }
    void setSettleMilliseconds(int milliseconds);
    QString footer() const;
    // The connections keyed by key, with the roles key, firmName, url, deviceName, active.
    KeyedListModel* connections() { return follow(&connections_); }
    bool addEnabled() const { return !busy() && initialized(); }
    // The printers keyed by printerId, with the roles printerId and text.
    KeyedListModel* printers() { return follow(&printers_); }
    // The position of the relay's printer in printers, or -1.
    int printerIndex() const;
    bool paperCheckEnabled() const { return !busy() && relay_->selectedPrinter().has_value(); }
    bool seeJobsEnabled() const { return !busy() && paperReady() && hasActive(); }
    // The subtitle of the paper confirmation: it names the doubtful job while there is one.
    QString paperSubtitle() const;
    // The titles and texts of the three sections when they hold no job; the first one does not
    // call the queue up to date while it cannot be read.
    QStringList emptyTitles() const;
    QStringList emptyMessages() const;

    // Hours and minutes, "09:05"; day, month and time, "07/03 à 14:30"; in local time.
    static QString timeText(const QDateTime& t);
    static QString dateText(const QDateTime& t);
    // The section of a job: 0 in progress, 1 needing attention, 2 the others.
    static int sectionOf(const RelayJob& job);
    // "commande 2026-01040", or the file name when the job has no order number.
    static QString jobName(const RelayJob& job);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void refreshPrinters();
    Q_INVOKABLE void dismissMessage();
    Q_INVOKABLE void setAutomatic(bool value);
    Q_INVOKABLE void selectPrinter(const QString& id);
    Q_INVOKABLE void setPaperReady(bool value);
    // Prints the listed job with this id, then refreshes; ignored within the settle time after
    // the rows moved.
    Q_INVOKABLE void printJob(const QString& id);
    // The position, in the shown rows of a section, of the row whose « Imprimer » takes the
    // keyboard focus once the row of `id` has printed: the next printable row after it, else
    // the nearest printable one before it; -1 when there is none.
    Q_INVOKABLE int printSuccessor(int section, const QString& id);
    // The pointer left the list: the rows may take their new places.
    Q_INVOKABLE void releaseRows();
    // Whether the pointer is over the list: while it is, the settle time does not move the
    // held rows; leaving releases them.
    Q_INVOKABLE void setPointerOverRows(bool over);

Q_SIGNALS:
    void pointerOverRowsChanged();
    // busy, initialized, automatic, paperReady and what follows from them alone.
    void flagsChanged();
    // The active connection.
    void connectionChanged();
    // The connection's status: the badge and the footer.
    void statusChanged();
    // The chosen printer.
    void printersChanged();
    // The rules of the controls, which read several of the above.
    void gatesChanged();
    // The job counts of the chips.
    void jobsChanged();
    void settleMillisecondsChanged();

private:
    using Sections = QList<QList<QVariantMap>>;

    QCoro::Task<> printThenRefresh(RelayJob job);
    Sections liveSections() const;
    // The ids of the jobs whose print may be on paper.
    QStringList doubtfulIds() const;
    // The waiting report is the one of the print under way (saved before it reaches the
    // printer).
    bool reportOfPrintUnderWay() const;
    // The job ids of the three lists, to tell when rows move.
    static QStringList layoutOf(const Sections& sections);
    // Brings the notices, connections and printers to the relay's present values.
    void showLists();
    KeyedListModel* follow(KeyedListModel* list);
    QList<QVariantMap> noticeRows() const;
    QList<QVariantMap> connectionRows() const;
    QList<QVariantMap> printerRows() const;
    // Brings the section models to the rows to show: the live ones, or the held places.
    void showJobs();
    KeyedListModel* jobsIn(int section);

    QPointer<RelayModel> relay_;
    KeyedListModel sections_[3];
    KeyedListModel notices_;
    KeyedListModel connections_;
    KeyedListModel printers_;
    bool listsShown_ = false;
    bool jobsShown_ = false;
    std::optional<Sections> held_;
    QTimer settle_;
    QStringList shownLayout_;
    QElapsedTimer sinceMove_;
    bool pointerOver_ = false;
};
