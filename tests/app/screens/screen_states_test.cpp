// SPDX-License-Identifier: GPL-3.0-or-later
#include "providers/relay_state.h"
#include "screen_fixture.h"
#include "screens/connection_dialog_state.h"
#include "screens/relay_screen_state.h"
#include "support/wait_within.h"
#include "theme/brivel_theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using Map = ChannelValue::Map;
using List = ChannelValue::List;

namespace {

// Three groups of four characters joined by dashes. dialogImportsAndModifyKeepsTheFields gets it
// back from the dialog with its dashes, while dialogConnects sees pair() receive it without them,
// as ABCDEFGHJKMN.
const QString validCode = u"ABCD-EFGH-JKMN"_s;

// Joins the names in row order, so one string comparison checks which notices are shown, how many
// and in what order. No notices gives an empty string, which is what the tables write for "nothing
// shown". A row without a name would still leave an empty item between commas and fail the
// comparison.
QString noticeKinds(const QList<QVariantMap>& notices) {
    QStringList kinds;
    for (const auto& notice : notices) {
        kinds.append(notice.value(u"name"_s).toString());
    }
    return kinds.join(u',');
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table whose rows
// are fed one by one to the slot of the same name. The view tests set fields of a FakeRelay, build
// a RelayView on it and read back texts, rows and flags. The flow tests use a ScreenFixture, pass
// its session to a screen or dialog state and compare the relay's recorded calls, where order
// counts as much as content. Each test builds its own relay or fixture, so no state passes from
// one to the next.
class ScreenStatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyIconIsInTheBundledFont() {
        const QString family = BrivelTheme::iconFamily();
        QVERIFY(!family.isEmpty());
        QFont font(family);
        font.setPixelSize(24);
        const QRawFont raw = QRawFont::fromFont(font);
        // Qt substitutes another font without an error when a family is missing. Comparing the
        // resolved name first ensures that the glyph checks below run on the icon font and not on
        // a fallback that happens to have the characters.
        QCOMPARE(raw.familyName(), family);
        for (const auto& name : BrivelTheme::iconNames()) {
            // Only the first UTF-16 unit is looked up, so an icon has to be a single unit for this
            // check to cover it. at(0) also needs a non-empty string, so every listed name must
            // map to a glyph. The name is passed as the message to show which icon failed.
            QVERIFY2(raw.supportsCharacter(BrivelTheme::icon(name).at(0)), qPrintable(name));
        }
        QVERIFY(BrivelTheme::icon(u"unknown"_s).isEmpty());
    }

    void timeFormats() {
        // The 59 seconds show that the time is cut and not rounded: 09:05:59 is displayed as
        // 09:05, not 09:06.
        const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 59));
        QCOMPARE(RelayView::timeText(t), u"09:05"_s);
        QCOMPARE(RelayView::dateText(t), u"07/03 à 09:05"_s);
        // A UTC date must be shown in local time. The expected text is computed with
        // toLocalTime(), so the test holds in any time zone: at UTC+1, for instance, 23:00 on
        // 31/12 becomes "01/01 à 00:00", changing the day and the year as well as the hour.
        const QDateTime utc(QDate(2026, 12, 31), QTime(23, 0), Qt::UTC);
        QCOMPARE(RelayView::dateText(utc), utc.toLocalTime().toString(u"dd/MM 'à' HH:mm"_s));
    }

    void noticesInOrder_data() {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<QString>("printerIssue");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("syncError");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("kinds");
        // Read only when an error row is shown. In the other rows this column stays empty and is
        // not compared.
        QTest::addColumn<QString>("errorText");
        QTest::addRow("nothing") << true << ""
                                 << ""
                                 << ""
                                 << "" << false << ""
                                 << "";
        // Everything is set at once to fix both order and precedence. The error "E" wins over the
        // sync error "S", as the expected error text shows, and the notice "N" does not appear at
        // all.
        QTest::addRow("all of them") << false << "USB"
                                     << "E"
                                     << "S"
                                     << "N" << true << "progress,printer,error,pending"
                                     << "E";
        // A sync error fills the same "error" row as a plain error but leaves the notice visible.
        // The next row sets a plain error instead, and there the notice disappears.
        QTest::addRow("sync error with notice") << true << ""
                                                << ""
                                                << "S"
                                                << "N" << false << "error,notice"
                                                << "S";
        QTest::addRow("error hides notice") << true << ""
                                            << "E"
                                            << ""
                                            << "N" << false << "error"
                                            << "E";
        QTest::addRow("pending alone") << true << ""
                                       << ""
                                       << ""
                                       << "" << true << "pending"
                                       << "";
    }
    void noticesInOrder() {
        QFETCH(bool, initialized);
        QFETCH(QString, printerIssue);
        QFETCH(QString, error);
        QFETCH(QString, syncError);
        QFETCH(QString, notice);
        QFETCH(bool, pending);
        FakeRelay relay;
        // Turns an empty table cell into an absent value. The relay's fields are optionals, and an
        // optional holding an empty string would be a present value, not the "nothing to show"
        // case that the empty cells mean.
        auto optional = [](const QString& text) {
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        relay.initializedValue = initialized;
        relay.printerIssueValue = optional(printerIssue);
        relay.errorValue = optional(error);
        relay.syncErrorValue = optional(syncError);
        relay.noticeValue = optional(notice);
        relay.pendingValue = pending;
        RelayView view(&relay);
        const auto notices = view.notices()->rows();
        QTEST(noticeKinds(notices), "kinds");
        for (const auto& map : notices) {
            // The loop checks only the rows that are present. Whether they should be present is
            // settled by the comparison of kinds above, so a missing error row fails there and is
            // not silently skipped here.
            if (map[u"name"_s] == u"error"_s) {
                QTEST(map[u"text"_s].toString(), "errorText");
                QCOMPARE(map[u"action"_s].toString(), u"Réessayer"_s);
            }
            if (map[u"name"_s] == u"pending"_s) {
                QCOMPARE(map[u"text"_s].toString(),
                         u"Un résultat attend sa confirmation dans Brivel. Les envois sont "
                         u"suspendus pour éviter un doublon."_s);
            }
        }
    }

    void busyDisablesTheNoticeActionsButNotMasquer() {
        FakeRelay relay;
        relay.busyValue = true;
        relay.printerIssueValue = u"Imprimante déconnectée."_s;
        // A sync error is used and not errorValue, because a plain error would hide the notice
        // row, the one row whose action must stay enabled.
        relay.syncErrorValue = u"Hors ligne."_s;
        relay.noticeValue = u"Fait."_s;
        relay.pendingValue = true;
        RelayView view(&relay);
        for (const auto& map : view.notices()->rows()) {
            // One comparison covers both sides: the row named "notice" must have its action
            // enabled, and every other row must have it disabled while the relay is busy.
            QCOMPARE(map[u"actionEnabled"_s].toBool(), map[u"name"_s] == u"notice"_s);
        }
    }

    // Each row starts from the state set by makeReady() and changes one thing. A row that expects
    // false therefore shows that this single condition is enough to block printing, and "ready"
    // shows that the starting state itself allows it.
    void printRule_data() {
        QTest::addColumn<std::function<void(FakeRelay&)>>("change");
        QTest::addColumn<bool>("enabled");
        // The lambda is wrapped explicitly because Qt Test checks that each value has exactly the
        // type declared for its column. A bare lambda has a type of its own and would be rejected.
        QTest::addRow("ready") << std::function<void(FakeRelay&)>([](FakeRelay&) {}) << true;
        QTest::addRow("busy") << std::function<void(FakeRelay&)>([](FakeRelay& r) {
            r.busyValue = true;
        }) << false;
        QTest::addRow("pending") << std::function<void(FakeRelay&)>([](FakeRelay& r) {
            r.pendingValue = true;
        }) << false;
        QTest::addRow("no paper") << std::function<void(FakeRelay&)>([](FakeRelay& r) {
            r.paperReadyValue = false;
        }) << false;
        QTest::addRow("printer inaccessible") << std::function<void(FakeRelay&)>([](FakeRelay& r) {
            r.printersValue = {makePrinter(u"17"_s, false)};
        }) << false;
        // The list is not empty, but it holds printer 3 while the chosen one is 17. Having some
        // accessible printer is not enough: the chosen one must be in the list.
        QTest::addRow("printer gone") << std::function<void(FakeRelay&)>([](FakeRelay& r) {
            r.printersValue = {makePrinter(u"3"_s)};
        }) << false;
        QTest::addRow("never synced")
            << std::function<void(FakeRelay&)>([](FakeRelay& r) { r.lastSyncValue.reset(); })
            << false;
        QTest::addRow("sync error") << std::function<void(FakeRelay&)>([](FakeRelay& r) {
            r.syncErrorValue = u"Hors ligne."_s;
        }) << false;
        QTest::addRow("no connection")
            << std::function<void(FakeRelay&)>([](FakeRelay& r) { r.activeValue.reset(); })
            << false;
    }
    void printRule() {
        QFETCH(std::function<void(FakeRelay&)>, change);
        FakeRelay relay;
        makeReady(relay);
        // The change comes after makeReady(), otherwise the ready state could overwrite it, and
        // before the view is built, so the view starts from the final state.
        change(relay);
        RelayView view(&relay);
        QTEST(view.printEnabled(), "enabled");
        // Compared with the same column as the print button, so manual and automatic printing have
        // to open and close together in each of these cases.
        QTEST(view.automaticEnabled(), "enabled");
    }

    void inaccessiblePrinterCountsAsNone() {
        FakeRelay relay;
        makeReady(relay);
        // The chosen printer is still listed but cannot be accessed. The texts and the paper check
        // treat it as no printer at all, yet its index stays 0, so the list keeps showing it as
        // the selection, with the access problem in its label.
        relay.printersValue = {makePrinter(u"17"_s, false)};
        RelayView view(&relay);
        QCOMPARE(view.printerLine(), u"Choisir une imprimante pour commencer"_s);
        QVERIFY(!view.paperCheckEnabled());
        QCOMPARE(view.printerIndex(), 0);
        QCOMPARE(view.printers()->rows()[0][u"text"_s].toString(),
                 u"MUNBYN RealWriter 130B · accès indisponible"_s);
        relay.printerIdValue = u"99"_s;
        // An id that is not in the list gives -1, unlike the listed but inaccessible printer
        // above. The index is read again right after the field changes, without notify().
        QCOMPARE(view.printerIndex(), -1);
    }

    void statusBadge_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("syncError");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QRgb>("color");
        // The missing connection decides the label even though a sync time is present and there is
        // no error.
        QTest::addRow("no connection")
            << false << true << false << "Non connecté" << BrivelTheme::mutedRgb;
        QTest::addRow("not yet synced")
            << true << false << false << "Connexion à vérifier" << BrivelTheme::mutedRgb;
        // An earlier successful sync does not outweigh a current sync error: the badge falls back
        // to the same label and colour as a connection that was never synced.
        QTest::addRow("sync error")
            << true << true << true << "Connexion à vérifier" << BrivelTheme::mutedRgb;
        QTest::addRow("connected")
            << true << true << false << "Brivel connecté" << BrivelTheme::successRgb;
    }
    void statusBadge() {
        QFETCH(bool, active);
        QFETCH(bool, synced);
        QFETCH(bool, syncError);
        FakeRelay relay;
        // makeReady() gives the "connected" case, and the flags below then take away or add one
        // thing each. Its order matters, because it would otherwise restore what the flags
        // removed.
        makeReady(relay);
        if (!active) {
            relay.activeValue.reset();
        }
        if (!synced) {
            relay.lastSyncValue.reset();
        }
        if (syncError) {
            relay.syncErrorValue = u"Hors ligne."_s;
        }
        RelayView view(&relay);
        QTEST(view.statusLabel(), "label");
        QTEST(view.statusColor().rgba(), "color");
    }

    void connectionCardFollowsRefusal_data() {
        QTest::addColumn<bool>("refused");
        QTest::addRow("accepted") << false;
        QTest::addRow("refused") << true;
    }
    void connectionCardFollowsRefusal() {
        QFETCH(bool, refused);
        FakeRelay relay;
        makeReady(relay);
        relay.stationRefusedValue = refused;
        // The second connection is appended after the one in use, which makes the latter row 0 in
        // the checks below. Without another row, a view that marked all connections as refused
        // would pass too.
        relay.connectionsValue.append(makeConnection(u"Autre atelier"_s, u"8"_s));
        RelayView view(&relay);
        const auto rows = view.connections()->rows();
        QCOMPARE(rows[0][u"active"_s].toBool(), true);
        QCOMPARE(rows[0][u"refused"_s].toBool(), refused);
        // Only the connection in use was refused.
        QCOMPARE(rows[1][u"refused"_s].toBool(), false);
    }

    void jobRowsAndChips() {
        FakeRelay relay;
        makeReady(relay);
        const QDateTime created(QDate(2026, 3, 7), QTime(14, 30));
        // One job per status, with "printing" last although it belongs to the first section. This
        // shows that jobs are sorted into sections by status while keeping the relay's order
        // inside each one: section 0 reads 1, 2, 7.
        relay.jobsValue = {
            makeJob(u"1"_s, u"queued"_s, u"1042"_s, u"Colissimo"_s, created, true),
            makeJob(u"2"_s, u"claimed"_s, u""_s),
            makeJob(u"3"_s, u"needs_review"_s, {}, {}, {}, false, u"Papier coincé."_s),
            makeJob(u"4"_s, u"failed_before_send"_s),
            makeJob(u"5"_s, u"submitted_to_device"_s),
            makeJob(u"6"_s, u"cancelled"_s),
            makeJob(u"7"_s, u"printing"_s),
        };
        RelayView view(&relay);
        // The counts are the sizes of the three sections: queued, claimed and printing make 3,
        // needs_review and failed_before_send make 2, submitted_to_device and cancelled make 2.
        QCOMPARE(view.chipLabels(),
                 (QStringList{u"En cours · 3"_s, u"À vérifier · 2"_s, u"Historique · 2"_s}));
        auto ids = [&](int section) {
            QStringList list;
            for (const auto& row : view.section(section)) {
                list.append(row[u"jobId"_s].toString());
            }
            return list;
        };
        QCOMPARE(ids(0), (QStringList{u"1"_s, u"2"_s, u"7"_s}));
        QCOMPARE(ids(1), (QStringList{u"3"_s, u"4"_s}));
        QCOMPARE(ids(2), (QStringList{u"5"_s, u"6"_s}));

        const auto first = view.section(0)[0];
        QCOMPARE(first[u"title"_s].toString(), u"Commande 1042"_s);
        // The subtitle joins the carrier, the creation date and the reprint mark with " · ". Job 2
        // below has none of these and falls back to a general text, without stray separators.
        QCOMPARE(first[u"subtitle"_s].toString(), u"Colissimo · 07/03 à 14:30 · Réimpression"_s);
        QCOMPARE(first[u"badgeColor"_s].value<QColor>().rgba(), BrivelTheme::accentRgb);
        QVERIFY(first[u"printable"_s].toBool());
        const auto claimed = view.section(0)[1];
        // With an empty order number the title is the file name and not "Commande" followed by
        // nothing.
        QCOMPARE(claimed[u"title"_s].toString(), u"etiquette-2.pdf"_s);
        QCOMPARE(claimed[u"subtitle"_s].toString(), u"Étiquette transporteur"_s);
        // A claimed job sits in the same section as a queued one but cannot be printed from its
        // row. Being under « En cours » does not by itself make a job printable.
        QVERIFY(!claimed[u"printable"_s].toBool());
        const auto review = view.section(1)[0];
        // The job's own message is shown when it has one. Job 4 has none, so the check further
        // down expects the general instruction instead.
        QCOMPARE(review[u"attentionText"_s].toString(), u"Papier coincé."_s);
        QCOMPARE(review[u"badgeColor"_s].value<QColor>().rgba(), BrivelTheme::cautionRgb);
        const auto failed = view.section(1)[1];
        QCOMPARE(failed[u"attentionText"_s].toString(),
                 u"Contrôler la sortie papier puis résoudre cette impression dans Brivel."_s);
        QCOMPARE(view.section(2)[0][u"badgeColor"_s].value<QColor>().rgba(),
                 BrivelTheme::successRgb);
    }

    // The job whose print may be on paper is named by a notice of its own, shown whatever
    // else is shown; the error keeps its notice, its technical part apart.
    void doubtNoticeNamesTheJob_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("doubtText");
        const QString usb =
            u"Connexion USB interrompue ou indisponible (-7). Vérifier le câble "
            u"et l’alimentation."_s;
        const QString named =
            u"Résultat à vérifier : commande 2026-01040 "
            u"(etiquette-2.pdf). Vérifier la sortie papier avant de reprendre."_s;
        // clang-format off
        QTest::addRow("usb error")        << u"2026-01040"_s << usb  << RelayState::uncertainNotice
                                          << u"doubt,error"_s << named;
        // No error is present here to hide the notice, yet toReviewNotice is not shown: the doubt
        // notice, which names the label, stands in its place. The next row has an unrelated
        // notice, which stays visible after the doubt.
        QTest::addRow("error cleared")    << u"2026-01040"_s << u""_s << RelayState::toReviewNotice
                                          << u"doubt"_s << named;
        QTest::addRow("other notice")     << u"2026-01040"_s << u""_s << u"Connexion ajoutée."_s
                                          << u"doubt,notice"_s << named;
        // Without an order number the file name stands alone, with neither "commande" nor brackets
        // around it.
        QTest::addRow("no order number")  << u""_s << u"Exception: Erreur réseau : Échec du handshake SSL"_s
                                          << u""_s << u"doubt,error"_s
                                          << u"Résultat à vérifier : etiquette-2.pdf. Vérifier la sortie papier avant de reprendre."_s;
        // clang-format on
    }
    void doubtNoticeNamesTheJob() {
        QFETCH(QString, order);
        QFETCH(QString, error);
        QFETCH(QString, notice);
        FakeRelay relay;
        makeReady(relay);
        relay.paperReadyValue = false;
        relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, order);
        relay.errorValue = error.isEmpty() ? std::nullopt : std::optional(error);
        relay.noticeValue = notice.isEmpty() ? std::nullopt : std::optional(notice);
        RelayView view(&relay);
        const auto notices = view.notices()->rows();
        QTEST(noticeKinds(notices), "kinds");
        // The doubt must be the first row whatever else is shown, so index 0 is used and not a
        // search by name.
        QTEST(notices[0][u"text"_s].toString(), "doubtText");
        QCOMPARE(notices[0][u"icon"_s].toString(), u"priority"_s);
        QVERIFY(notices[0][u"warning"_s].toBool());
        QCOMPARE(notices[0][u"action"_s].toString(), u"Vérifier le papier"_s);
        // All rows are checked, not just the error, so a technical part may not slip into the
        // doubt text or into a notice either.
        for (const auto& map : notices) {
            const QString text = map[u"text"_s].toString();
            for (const auto& technical : {u"(-7)"_s, u"Exception:"_s, u"handshake"_s}) {
                QVERIFY2(!text.contains(technical), qPrintable(text));
            }
        }

        // Confirming the paper (the relay forgets the doubt) takes it away.
        relay.doubtfulJobValue.reset();
        // The rows are read again only after notify(), with the same view, so this covers a doubt
        // settled while the window is open and not only a freshly built view.
        relay.notify();
        QVERIFY(!noticeKinds(view.notices()->rows()).contains(u"doubt"_s));
    }

    // A print under way holds its own report from the claim on: no result waits yet. Asked to
    // stop, the station says that it ends that label, then closes.
    void printUnderWayNotices_data() {
        QTest::addColumn<bool>("printing");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<QString>("kinds");
        // clang-format off
        QTest::addRow("print under way")          << true  << false << u""_s;
        // Compared with the row before, only the stop request is added. The notice announces the
        // closing, and the waiting report still stays unmentioned because it belongs to the print
        // under way.
        QTest::addRow("stop asked during print")  << true  << true  << u"closing"_s;
        QTest::addRow("report of an ended print") << false << false << u"pending"_s;
        // A stop request alone shows no closing notice. With no label being printed there is
        // nothing to finish, so the waiting report is announced as usual.
        QTest::addRow("stop asked, nothing runs") << false << true  << u"pending"_s;
        // clang-format on
    }
    void printUnderWayNotices() {
        QFETCH(bool, printing);
        QFETCH(bool, stopping);
        FakeRelay relay;
        makeReady(relay);
        // The listed status and the waiting report are the same in all rows. What tells a running
        // print from an ended one is therefore printingJobValue, not the "printing" status that
        // the instance gives.
        relay.jobsValue = {makeJob(u"2"_s, u"printing"_s, u"2026-01040"_s)};
        relay.pendingValue = true;
        relay.pendingJobId = u"2"_s;
        relay.stoppingValue = stopping;
        if (printing) {
            relay.printingJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01040"_s);
        }
        RelayView view(&relay);
        QTEST(noticeKinds(view.notices()->rows()), "kinds");
        const auto rows = view.notices()->rows();
        // The emptiness check is needed because "print under way" expects no rows, and first()
        // must not be called on an empty list. Testing the name then limits the text check to the
        // closing case.
        if (!rows.isEmpty() && rows.first()[u"name"_s] == u"closing"_s) {
            QCOMPARE(rows.first()[u"text"_s].toString(),
                     u"Fermeture demandée : le poste termine l’étiquette en cours, puis se "
                     u"ferme."_s);
        }
    }

    void errorDetailApart() {
        FakeRelay relay;
        // The code in brackets is taken out together with the space before it, so the sentence
        // still reads "indisponible." and the code returns in the detail as "-7", without the
        // brackets.
        relay.errorValue =
            u"Connexion USB interrompue ou indisponible (-7). Vérifier le câble "
            u"et l’alimentation."_s;
        RelayView view(&relay);
        const auto error = view.notices()->rows().first();
        QCOMPARE(error[u"text"_s].toString(),
                 u"Connexion USB interrompue ou indisponible. Vérifier le câble et "
                 u"l’alimentation."_s);
        QCOMPARE(error[u"detail"_s].toString(), u"Détail technique : -7"_s);
    }

    void doubtNoticeLeadsToThePaperConfirmation() {
        ScreenFixture f;
        makeReady(f.relay);
        f.relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01040"_s);
        RelayScreenState state;
        state.setSession(&f.session);
        // The action only leads to the printer tab. The two checks on the calls matter most:
        // following the notice must neither confirm the paper on the person's behalf nor print the
        // doubtful label again, since it may already be on paper.
        state.noticeAction(RelayView::DoubtNotice);
        QCOMPARE(state.tab(), int(RelayScreenState::PrinterTab));
        QVERIFY(!f.relay.calls.contains(u"setPaperReady(true)"_s));
        QVERIFY(!f.relay.calls.contains(u"printJob(2)"_s));
    }

    // Automatic printing stopped by the station is said in the window once its cause went,
    // with what to do; the cause's own notice says it while it lasts.
    void haltNotice_data() {
        QTest::addColumn<bool>("paperReady");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("text");  // empty: no such notice
        QTest::addColumn<QString>("action");
        const QString again =
            u"Impression automatique arrêtée par le poste : la réactiver pour reprendre."_s;
        const QString paper =
            u"Impression automatique arrêtée par le poste. L’imprimante est prête : confirmer "
            u"le papier pour reprendre."_s;
        // clang-format off
        QTest::addRow("paper still confirmed") << true  << u""_s        << again    << u"Réactiver"_s;
        QTest::addRow("paper to confirm")      << false << u""_s        << paper    << u"Confirmer le papier"_s;
        QTest::addRow("printer still faulty")  << false << u"printer"_s << QString() << QString();
        // The paper is confirmed here, as in the first row, so the sync error alone accounts for
        // the missing notice.
        QTest::addRow("instance unreachable")  << true  << u"sync"_s    << QString() << QString();
        QTest::addRow("doubt not settled")     << false << u"doubt"_s   << QString() << QString();
        // clang-format on
    }
    void haltNotice() {
        QFETCH(bool, paperReady);
        QFETCH(QString, cause);
        QFETCH(QString, text);
        QFETCH(QString, action);
        ScreenFixture f;
        makeReady(f.relay);
        // Stays set in every row. The rows that expect no notice therefore show that it is held
        // back by a lasting cause, and not that the halt itself is gone.
        f.relay.automaticHaltedValue = true;
        f.relay.paperReadyValue = paperReady;
        if (cause == u"printer"_s) {
            f.relay.printerIssueValue = u"Capot ouvert."_s;
        } else if (cause == u"sync"_s) {
            f.relay.syncErrorValue = u"Hors ligne."_s;
        } else if (cause == u"doubt"_s) {
            f.relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01040"_s);
        }
        RelayView view(&f.relay);
        // Stays empty when no halt row exists. value() then gives empty strings, which match the
        // QString() cells, so absence and presence go through the same two comparisons.
        QVariantMap halt;
        for (const auto& map : view.notices()->rows()) {
            if (map[u"name"_s] == u"halt"_s) {
                halt = map;
            }
        }
        QCOMPARE(halt.value(u"text"_s).toString(), text);
        QCOMPARE(halt.value(u"action"_s).toString(), action);
        // What follows presses and closes the notice, which makes sense only when there is one.
        if (text.isEmpty()) {
            return;
        }
        RelayScreenState state;
        state.setSession(&f.session);
        state.noticeAction(RelayView::HaltNotice);
        // With the paper confirmed, the action turns automatic printing back on directly.
        // Otherwise it only opens the printer tab, where the paper has to be confirmed first.
        if (paperReady) {
            QCOMPARE(f.relay.calls.last(), u"setAutomatic(true)"_s);
        } else {
            QCOMPARE(state.tab(), int(RelayScreenState::PrinterTab));
        }
        // Closing it leaves automatic printing off: the person's choice from then on.
        state.noticeDismissed(RelayView::HaltNotice);
        QCOMPARE(f.relay.calls.last(), u"setAutomatic(false)"_s);
    }

    // The notice's icon tells what kind of news it is.
    void noticeIconFollowsItsKind_data() {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("warning");
        // clang-format off
        QTest::addRow("preparing")   << u"Préparation de etiquette-1.pdf…"_s    << u"hourglass"_s   << false;
        QTest::addRow("sending")     << u"Envoi de etiquette-1.pdf à l’imprimante…"_s << u"hourglass"_s << false;
        QTest::addRow("submitted")   << RelayState::submittedNotice             << u"checkCircle"_s << false;
        QTest::addRow("archived")    << RelayState::archivedNotice              << u"checkCircle"_s << false;
        QTest::addRow("uncertain")   << RelayState::uncertainNotice             << u"priority"_s    << true;
        QTest::addRow("to review")   << RelayState::toReviewNotice              << u"priority"_s    << true;
        QTest::addRow("nothing sent") << RelayState::nothingSentNotice          << u"info"_s        << false;
        QTest::addRow("suspended")   << RelayState::suspendedNotice             << u"info"_s        << false;
        // clang-format on
    }
    void noticeIconFollowsItsKind() {
        QFETCH(QString, notice);
        FakeRelay relay;
        relay.noticeValue = notice;
        RelayView view(&relay);
        // first() is enough because nothing else is set on this relay. The name check on the next
        // line makes sure that the row read is the notice and not some other one that came first.
        const auto shown = view.notices()->rows().first();
        QCOMPARE(shown[u"name"_s].toString(), u"notice"_s);
        QTEST(shown[u"icon"_s].toString(), "icon");
        QTEST(shown[u"warning"_s].toBool(), "warning");
    }

    // The doubtful job's row stays under « En cours », marked, whatever the instance lists it
    // as, while the relay doubts it or its "needs_review" report waits; it is listed under
    // « À vérifier » as well, so that this chip's count never says 0 beside a row marked
    // « Résultat à vérifier ». The report saved for the print under way is no doubt yet.
    void doubtfulRowStaysInEnCours_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("doubtful");
        QTest::addColumn<QString>("pendingState");
        QTest::addColumn<bool>("printing");
        QTest::addColumn<QString>("sections");
        QTest::addColumn<QString>("mark");
        // clang-format off
        QTest::addRow("doubt, needs review")      << u"needs_review"_s        << true  << u""_s                   << false << u"0,1"_s << u"Résultat à vérifier"_s;
        QTest::addRow("doubt, printing")          << u"printing"_s            << true  << u""_s                   << false << u"0,1"_s << u"Résultat à vérifier"_s;
        QTest::addRow("doubt, submitted")         << u"submitted_to_device"_s << true  << u""_s                   << false << u"0,1"_s << u"Résultat à vérifier"_s;
        // No doubtful job is set: the waiting "needs_review" report is enough to mark the row and
        // list it twice. "print under way" below has the same status and report, but a running
        // print removes both the mark and the second listing.
        QTest::addRow("report waits")             << u"printing"_s            << false << u"needs_review"_s       << false << u"0,1"_s << u"Résultat à vérifier"_s;
        QTest::addRow("report waits, reviewed")   << u"needs_review"_s        << false << u"needs_review"_s       << false << u"0,1"_s << u"Résultat à vérifier"_s;
        QTest::addRow("print under way")          << u"printing"_s            << false << u"needs_review"_s       << true  << u"0"_s   << u""_s;
        // A report that says nothing was sent raises no doubt about the paper, so the job keeps
        // the place its claimed status gives it, without a mark.
        QTest::addRow("nothing sent waits")       << u"claimed"_s             << false << u"failed_before_send"_s << false << u"0"_s   << u""_s;
        // The base case: with no doubt and no report, "needs_review" puts the job under « À
        // vérifier » only. The extra listing in the rows above therefore comes from the doubt.
        QTest::addRow("settled")                  << u"needs_review"_s        << false << u""_s                   << false << u"1"_s   << u""_s;
        // clang-format on
    }
    // A waiting envelope of any shape, as a damaged saved state may hold, is read without
    // failing: the row stays where its status puts it.
    void damagedPendingEnvelopeIsReadSafely_data() {
        QTest::addColumn<QByteArray>("envelope");
        // clang-format off
        QTest::addRow("connection a number") << QByteArray("{\"connection\":7,\"report\":{\"job_id\":\"2\",\"state\":\"needs_review\"}}");
        QTest::addRow("report a text")       << QByteArray("{\"connection\":\"https://atelier.example/7\",\"report\":\"x\"}");
        // The id is the number 2 and not the text "2". It must not be taken as a match for job "2"
        // through a loose conversion, nor stop the reading.
        QTest::addRow("job id a number")     << QByteArray("{\"connection\":\"https://atelier.example/7\",\"report\":{\"job_id\":2,\"state\":\"needs_review\"}}");
        QTest::addRow("state a number")      << QByteArray("{\"connection\":\"https://atelier.example/7\",\"report\":{\"job_id\":\"2\",\"state\":3}}");
        QTest::addRow("not an object")       << QByteArray("[1,2]");
        // clang-format on
    }
    void damagedPendingEnvelopeIsReadSafely() {
        QFETCH(QByteArray, envelope);
        FakeRelay relay;
        makeReady(relay);
        relay.jobsValue = {makeJob(u"2"_s, u"needs_review"_s, u"2026-01040"_s)};
        // parse() throws on invalid JSON, so a new row has to stay syntactically valid. Otherwise
        // the test would fail here, before the view ever sees the envelope.
        relay.pendingEnvelope = nlohmann::ordered_json::parse(envelope.toStdString());
        RelayView view(&relay);
        // The status "needs_review" alone puts the job in section 1. Finding exactly one row there
        // shows that the envelope neither broke the reading nor duplicated or removed the job.
        QCOMPARE(view.section(1).size(), 1);
        QCOMPARE(view.section(1).first()[u"jobId"_s].toString(), u"2"_s);
    }

    void doubtfulRowStaysInEnCours() {
        QFETCH(QString, status);
        QFETCH(bool, doubtful);
        QFETCH(QString, pendingState);
        QFETCH(bool, printing);
        FakeRelay relay;
        makeReady(relay);
        // Job 1 is always queued, so section 0 is not empty even when job 2 leaves it, and the
        // counts below can tell one row from two.
        relay.jobsValue = {makeJob(u"1"_s, u"queued"_s), makeJob(u"2"_s, status, u"2026-01040"_s)};
        if (doubtful) {
            relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01040"_s);
        }
        // This flag says whether a report waits at all. The id and the state below are set in
        // every row, but an empty state in the table leaves the flag off.
        relay.pendingValue = !pendingState.isEmpty();
        relay.pendingJobId = u"2"_s;
        relay.pendingState = pendingState.toStdString();
        if (printing) {
            relay.printingJobValue = makeJob(u"2"_s, u"queued"_s, u"2026-01040"_s);
        }
        RelayView view(&relay);
        QVariantMap row;
        QStringList found;
        // All three sections are searched, so a stray listing in the history would show up as an
        // extra "2". When the job is in two sections, row keeps the last copy found, the one from
        // « À vérifier », and the checks below read that copy.
        for (int i = 0; i < 3; ++i) {
            for (const auto& candidate : view.section(i)) {
                if (candidate[u"jobId"_s] == u"2"_s) {
                    row = candidate;
                    found.append(QString::number(i));
                }
            }
        }
        QTEST(found.join(u','), "sections");
        QTEST(row[u"mark"_s].toString(), "mark");
        // Holds for every row of the table, marked or not: this job must not be offered for
        // printing from here.
        QVERIFY(!row[u"printable"_s].toBool());
        // The mark is also the key to the remaining checks: a marked row must call for attention,
        // use the caution colour and name the order, whatever status the instance gives the job.
        if (!row[u"mark"_s].toString().isEmpty()) {
            QVERIFY(row[u"attention"_s].toBool());
            QCOMPARE(row[u"badgeColor"_s].value<QColor>().rgba(), BrivelTheme::cautionRgb);
            QCOMPARE(row[u"title"_s].toString(), u"Commande 2026-01040"_s);
        }
        // The chips count the rows where they stand.
        QCOMPARE(view.chipLabels().first(),
                 u"En cours · "_s + QString::number(view.section(0).size()));
        // A job listed twice is counted twice. In "doubt, needs review" jobs 1 and 2 make « En
        // cours · 2 », and job 2 alone makes « À vérifier · 1 ».
        QCOMPARE(view.chipLabels().at(1),
                 u"À vérifier · "_s + QString::number(view.section(1).size()));
    }

    // The paper confirmation that follows a doubt names the label to look for.
    void paperConfirmationNamesTheDoubtfulLabel_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("subtitle");
        // clang-format off
        QTest::addRow("no doubt")        << u"-"_s << u"Cette confirmation est demandée à chaque ouverture de l’app."_s;
        QTest::addRow("order number")    << u"2026-01040"_s
                                         << u"Vérifier la sortie de l’étiquette de la commande 2026-01040 avant de reprendre."_s;
        QTest::addRow("no order number") << u""_s
                                         << u"Vérifier la sortie de l’étiquette etiquette-2.pdf avant de reprendre."_s;
        // clang-format on
    }
    void paperConfirmationNamesTheDoubtfulLabel() {
        QFETCH(QString, order);
        FakeRelay relay;
        makeReady(relay);
        if (order != u"-"_s) {
            relay.doubtfulJobValue = makeJob(u"2"_s, u"queued"_s, order);
        }
        RelayView view(&relay);
        QTEST(view.paperSubtitle(), "subtitle");
    }

    // A claim that nothing here will end: not printed by this station now, no report waiting.
    void claimedWithoutResultSaysSo_data() {
        QTest::addColumn<bool>("printingHere");
        QTest::addColumn<bool>("reportWaits");
        QTest::addColumn<bool>("stuck");
        QTest::addRow("left claimed") << false << false << true;
        QTest::addRow("printing here") << true << false << false;
        QTest::addRow("report waits") << false << true << false;
    }
    void claimedWithoutResultSaysSo() {
        QFETCH(bool, printingHere);
        QFETCH(bool, reportWaits);
        FakeRelay relay;
        makeReady(relay);
        relay.jobsValue = {makeJob(u"3"_s, u"claimed"_s, u"2026-01041"_s)};
        if (printingHere) {
            relay.printingJobValue = makeJob(u"3"_s, u"queued"_s, u"2026-01041"_s);
        }
        // Only this flag varies. The id and the state below are set in each row, so the "left
        // claimed" row also shows that they count for nothing while no report waits.
        relay.pendingValue = reportWaits;
        relay.pendingJobId = u"3"_s;
        relay.pendingState = "failed_before_send";
        RelayView view(&relay);
        const auto row = view.section(0).first();
        QTEST(row[u"attention"_s].toBool(), "stuck");
        // Follows the row's own flag, which the line above has already compared with the table, so
        // the text is checked exactly in the stuck case.
        if (row[u"attention"_s].toBool()) {
            QCOMPARE(row[u"attentionText"_s].toString(),
                     u"Réservée sans résultat : à remettre en file depuis Brivel."_s);
        }
    }

    // An empty queue is not called up to date while it cannot be read.
    void emptyQueueUnderNetworkError() {
        FakeRelay relay;
        makeReady(relay);
        RelayView view(&relay);
        // The starting point, with a sync done and no error. Without it, the later checks could
        // pass on a view that never gives this title.
        QCOMPARE(view.emptyTitles().first(), u"La file est à jour"_s);
        relay.syncErrorValue = u"Erreur réseau : Connexion refusée"_s;
        relay.notify();
        QCOMPARE(view.emptyTitles().first(), u"File non synchronisée"_s);
        // The message under the title must not promise automatic updates either while the queue
        // cannot be read.
        QVERIFY(!view.emptyMessages().first().contains(u"automatiquement"_s));
        // Removes both the last sync and the error: a queue that was never read is not up to date,
        // even though nothing has failed.
        relay.lastSyncValue.reset();
        relay.syncErrorValue.reset();
        relay.notify();
        QVERIFY(view.emptyTitles().first() != u"La file est à jour"_s);
    }

    void footer() {
        FakeRelay relay;
        RelayView view(&relay);
        // With no sync yet the footer speaks of a connection in progress. The second check reads
        // the same view after the field is set, without notify().
        QCOMPARE(view.footer(), u"Connexion en cours…"_s);
        relay.lastSyncValue = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
        QCOMPARE(view.footer(), u"Dernière synchronisation à 09:05 · Mise à jour automatique"_s);
    }

    void navigateIsRefusedWhileBusyAndTurnsAutomaticOff() {
        ScreenFixture f;
        RelayScreenState screen;
        screen.setSession(&f.session);
        // While the relay is busy, navigate() must change nothing: the tab stays at 0 and no call
        // is recorded. The same screen then accepts the move once the relay is free.
        f.relay.busyValue = true;
        screen.navigate(1);
        QCOMPARE(screen.tab(), 0);
        QVERIFY(f.relay.calls.isEmpty());
        f.relay.busyValue = false;
        screen.navigate(2);
        QCOMPARE(screen.tab(), 2);
        QCOMPARE(screen.tabTitle(), u"Imprimante"_s);
        screen.navigate(0);
        QCOMPARE(screen.tab(), 0);
        // The whole list is compared, so the two accepted moves together turn automatic printing
        // off once, and coming back to the first tab does not turn it on again.
        QCOMPARE(f.relay.calls, QStringList{u"setAutomatic(false)"_s});
    }

    void connectByHandEmptiesTheInvitationAndPairingMovesToThePrinterTab() {
        ScreenFixture f;
        RelayScreenState screen;
        screen.setSession(&f.session);
        // An invitation is put in place first, so that finding it empty below is the effect of
        // connecting by hand and not the initial state.
        screen.invitation()->set(ConnectionInvitation::fromCode(u"https://a.example"_s, validCode));
        QSignalSpy asked(&screen, &RelayScreenState::dialogRequested);
        // The flow runs at once up to the dialog request and then waits for dialogClosed(). It is
        // kept in a variable and awaited only after the dialog is answered; awaiting it here would
        // wait for an answer that comes later in this same function.
        auto flow = screen.connectFlow(false);
        QCOMPARE(asked.count(), 1);
        QVERIFY(screen.invitation()->empty());
        QVERIFY(screen.dialogOpen());
        screen.connect(false);  // a second request while open does nothing
        QCOMPARE(asked.count(), 1);
        // Still a single pause after the second request, which shows that the ignored request did
        // not touch the polling either.
        QCOMPARE(f.relay.calls, QStringList{u"pausePolling(true)"_s});
        screen.dialogClosed(true);
        waitWithin(std::move(flow));
        QVERIFY(!screen.dialogOpen());
        QCOMPARE(screen.tab(), 2);
        // Polling resumes before the refresh is asked, and the order is part of the check. The
        // cancelled dialog in the next test ends with the same two polling calls but neither
        // refreshes nor changes tab.
        QCOMPARE(f.relay.calls,
                 (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s, u"refresh"_s}));
    }

    void cancelledDialogOnlyResumesPolling() {
        ScreenFixture f;
        RelayScreenState screen;
        screen.setSession(&f.session);
        auto flow = screen.connectFlow(false);
        screen.dialogClosed(false);
        waitWithin(std::move(flow));
        QCOMPARE(screen.tab(), 0);
        QCOMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s}));
    }

    void linksOpenOneDialogAndReplaceTheInvitation() {
        ScreenFixture f;
        f.links.deliver(u"rirazirizez://connect?instance=https%3A%2F%2Fa.example&pairing_token="_s +
                        QString(43, u'a'));
        RelayScreenState screen;
        // Both spies are attached before setSession(), because that call is what lets the waiting
        // link through, and a spy attached later could miss the request.
        QSignalSpy asked(&screen, &RelayScreenState::dialogRequested);
        QSignalSpy snacks(&screen, &RelayScreenState::snackRequested);
        screen.setSession(&f.session);
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(screen.invitation()->value()->instance, u"https://a.example"_s);
        // A second link while the dialog is open only replaces the invitation.
        f.links.deliver(u"rirazirizez://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
                        QString(43, u'b'));
        // Checked right after the delivery while the dialog is still open: the count stays at 1,
        // and only the address held by the invitation changes from a.example to b.example.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(screen.invitation()->value()->instance, u"https://b.example"_s);
        // A broken link shows its message for 4 seconds and keeps the invitation.
        f.links.deliver(u"rirazirizez://connect?instance=nope"_s);
        QCOMPARE(snacks.count(), 1);
        QVERIFY(!snacks[0][0].toString().isEmpty());
        QCOMPARE(snacks[0][1].toInt(), 4000);
        QCOMPARE(screen.invitation()->value()->instance, u"https://b.example"_s);
        screen.dialogClosed(false);
    }

    void openBrivel() {
        ScreenFixture f;
        makeReady(f.relay);
        RelayScreenState screen;
        screen.setSession(&f.session);
        QSignalSpy snacks(&screen, &RelayScreenState::snackRequested);
        screen.openBrivel();
        // The whole list is compared, so the page is opened exactly once, at the address given by
        // the connection in use.
        QCOMPARE(f.opener.opened, QList<QUrl>{f.relay.activeValue->brivelUri()});
        QCOMPARE(snacks.count(), 0);
        // Two ways for the opener to fail are tried in turn, first a false result, then raise. The
        // result is set back to true in between, so the second failure comes from raise alone.
        // Each must give one message, which makes 2.
        f.opener.result = false;
        screen.openBrivel();
        f.opener.result = true;
        f.opener.raise = true;
        screen.openBrivel();
        QCOMPARE(snacks.count(), 2);
        QCOMPARE(snacks[1][0].toString(),
                 u"Impossible d’ouvrir Brivel. Vérifier le navigateur du poste."_s);
        // Without a connection it opens the connection dialog instead.
        f.relay.activeValue.reset();
        QSignalSpy asked(&screen, &RelayScreenState::dialogRequested);
        screen.openBrivel();
        QCOMPARE(asked.count(), 1);
        screen.dialogClosed(false);
    }

    void archivePending_data() {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("calls");
        // Archiving must happen between the pause and the resume. When the answer is a refusal,
        // polling is still paused and resumed, but nothing is archived.
        QTest::addRow("verified") << true
                                  << QStringList{u"pausePolling(true)"_s,
                                                 u"archivePendingAfterVerification"_s,
                                                 u"pausePolling(false)"_s};
        QTest::addRow("refused") << false
                                 << QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s};
    }
    void archivePending() {
        QFETCH(bool, accepted);
        ScreenFixture f;
        RelayScreenState screen;
        screen.setSession(&f.session);
        QSignalSpy asked(&screen, &RelayScreenState::confirmRequested);
        // The flow stops at the question, so the request can be inspected before an answer is
        // given. Its arguments are read by position: 0 is the title, 2 the cancel label and 3 the
        // confirm label.
        auto flow = screen.archivePendingFlow();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked[0][0].toString(), u"Confirmer la vérification"_s);
        QCOMPARE(asked[0][2].toString(), u"Annuler"_s);
        QCOMPARE(asked[0][3].toString(), u"Résultat vérifié"_s);
        // Lets the waiting flow go on. It has to come before waitWithin(), because nothing else in
        // the test answers the question.
        screen.answer(accepted);
        waitWithin(std::move(flow));
        QTEST(f.relay.calls, "calls");
    }

    void forget_data() {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("calls");
        // Both answers end with the polling resumed and then a refresh; only the call that forgets
        // the connection depends on the answer.
        QTest::addRow("removed") << true
                                 << QStringList{u"pausePolling(true)"_s,
                                                u"forgetConnection(https://atelier.example/7)"_s,
                                                u"pausePolling(false)"_s, u"refresh"_s};
        QTest::addRow("kept") << false
                              << QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s,
                                             u"refresh"_s};
    }
    void forget() {
        QFETCH(bool, accepted);
        ScreenFixture f;
        makeReady(f.relay);
        RelayScreenState screen;
        screen.setSession(&f.session);
        QSignalSpy asked(&screen, &RelayScreenState::confirmRequested);
        auto flow = screen.forgetFlow(u"https://atelier.example/7"_s);
        QCOMPARE(asked[0][0].toString(), u"Retirer cette connexion ?"_s);
        // The question names the connection and shows its bare address, without the "/7" that ends
        // the key given to forgetFlow(). The full key is what reaches forgetConnection().
        QCOMPARE(asked[0][1].toString(),
                 u"Atelier Brivel (https://atelier.example) ne sera plus mémorisée sur cet "
                 u"appareil. Pour supprimer également l’accès du poste, le révoquer dans "
                 u"Brivel."_s);
        QCOMPARE(asked[0][2].toString(), u"Annuler"_s);
        QVERIFY(asked[0][4].toBool());
        QCOMPARE(asked[0][3].toString(), u"Retirer"_s);
        screen.answer(accepted);
        waitWithin(std::move(flow));
        QTEST(f.relay.calls, "calls");
    }

    void useConnectionLandsOnEnCours() {
        ScreenFixture f;
        RelayScreenState screen;
        screen.setSession(&f.session);
        // Moves away from the first tab and the first section beforehand. Both are expected to be
        // 0 at the end, and they would be 0 from the start without these two lines.
        screen.navigate(1);
        screen.setSection(2);
        waitWithin(screen.useConnectionFlow(u"k"_s));
        QCOMPARE(screen.tab(), 0);
        QCOMPARE(screen.section(), 0);
    }

    void diagnosticPausesListsAndResumes() {
        ScreenFixture f;
        // The host is given an answer to "printers" before the flow starts. An empty list is
        // enough: the screen opens all the same.
        f.host.succeed(u"printers"_s, List{});
        RelayScreenState screen;
        screen.setSession(&f.session);
        QSignalSpy shown(&screen, &RelayScreenState::printerScreenRequested);
        auto flow = screen.diagnosticFlow();
        // Waits through the event loop, because the screen is requested only after the host has
        // answered the listing.
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(f.host.count(u"printers"_s), 1);
        // Polling is still paused while the printer screen shows. Only closing it resumes the
        // polling and then reads the printers again, in that order.
        QCOMPARE(f.relay.calls, QStringList{u"pausePolling(true)"_s});
        screen.printerScreenClosed();
        waitWithin(std::move(flow));
        QCOMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s,
                                             u"refreshPrinters"_s}));
    }

    // A second press while the printers are being listed, or while the printer screen shows,
    // opens no second screen.
    void oneDiagnosticAtATime() {
        ScreenFixture f;
        // Holds back the host's answer, which keeps the first flow in its listing step long enough
        // for the second press to fall into it.
        f.host.hold(u"printers"_s);
        RelayScreenState screen;
        screen.setSession(&f.session);
        QSignalSpy shown(&screen, &RelayScreenState::printerScreenRequested);
        auto flow = screen.diagnosticFlow();
        auto second = screen.diagnosticFlow();
        QTRY_COMPARE(f.host.count(u"printers"_s), 1);
        f.host.release(List{});
        QTRY_COMPARE(shown.count(), 1);
        // The third press falls in the other window: the listing is over, but the printer screen
        // is still open.
        auto third = screen.diagnosticFlow();
        // Gives a wrongly started third flow the chance to show itself. Without this turn of the
        // event loop, the counts could be read before a second screen had been requested.
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(f.host.count(u"printers"_s), 1);
        screen.printerScreenClosed();
        waitWithin(std::move(flow));
        // One pause and one resume for three presses: the refused flows leave the polling alone,
        // so they cannot resume it under the open screen.
        QCOMPARE(f.relay.calls, (QStringList{u"pausePolling(true)"_s, u"pausePolling(false)"_s,
                                             u"refreshPrinters"_s}));
    }

    void dialogImportsAndModifyKeepsTheFields() {
        ScreenFixture f;
        InvitationHolder holder;
        ConnectionDialogState dialog;
        dialog.setSession(&f.session);
        dialog.setInvitation(&holder);
        QCOMPARE(dialog.title(), u"Connecter Brivel"_s);
        // Plain http is refused with an error even though the code is valid; the same code passes
        // once the address uses https.
        dialog.setAddress(u"http://a.example"_s);
        dialog.setCode(validCode);
        dialog.importCode();
        QVERIFY(!dialog.confirmation());
        QVERIFY(!dialog.error().isEmpty());
        dialog.setAddress(u"https://a.example"_s);
        dialog.importCode();
        QVERIFY(dialog.confirmation());
        // A successful import also clears the error left by the attempt before it.
        QCOMPARE(dialog.error(), QString());
        QCOMPARE(dialog.title(), u"Confirmer la connexion"_s);
        QCOMPARE(dialog.instance(), u"https://a.example"_s);
        QCOMPARE(dialog.firm(), QString());
        // Going back to the fields keeps what was typed, including the dashes of the code, so a
        // correction does not mean entering everything again.
        dialog.modify();
        QVERIFY(!dialog.confirmation());
        QCOMPARE(dialog.address(), u"https://a.example"_s);
        QCOMPARE(dialog.code(), validCode);

        dialog.setLink(u"pas un lien"_s);
        dialog.importLink();
        QVERIFY(!dialog.error().isEmpty());
        // A link can carry the firm's name, which an address with a code cannot: firm() was empty
        // above and is "Atelier" here. Importing it also replaces the invitation that came from
        // the code.
        dialog.setLink(u"brivelprint://connect?instance=https%3A%2F%2Fb.example&pairing_token="_s +
                       QString(43, u'c') + u"&firm=Atelier"_s);
        dialog.importLink();
        QVERIFY(dialog.confirmation());
        QCOMPARE(dialog.error(), QString());
        QCOMPARE(dialog.firm(), u"Atelier"_s);
        QCOMPARE(dialog.deviceLine(), u"Poste d’impression"_s);
    }

    void dialogOpensTheInstancePage() {
        ScreenFixture f;
        InvitationHolder holder;
        ConnectionDialogState dialog;
        dialog.setSession(&f.session);
        dialog.setInvitation(&holder);
        dialog.setAddress(u"ftp://a.example"_s);
        dialog.openBrivel();
        // An address with another scheme must not reach the opener at all; the dialog only shows
        // the hint.
        QVERIFY(f.opener.opened.isEmpty());
        const QString hint = u"Vérifier l’adresse de l’instance, par exemple https://"_s +
                             ConnectionDialogState::exampleHost + u"."_s;
        QCOMPARE(dialog.error(), hint);
        // The address is normalised before the path is added: the host becomes lower case and the
        // final slash goes, so the result has neither "A.example" nor a double slash.
        dialog.setAddress(u"https://A.example/"_s);
        dialog.openBrivel();
        QCOMPARE(f.opener.opened.last().toString(), u"https://a.example/admin/print_devices/new"_s);
        QVERIFY(dialog.browserOpened());
        QCOMPARE(dialog.error(), QString());
        f.opener.result = false;
        dialog.openBrivel();
        // A valid address that the opener fails to open gives the same hint as an invalid one.
        QCOMPARE(dialog.error(), hint);
    }

    void dialogConnects() {
        ScreenFixture f;
        InvitationHolder holder;
        ConnectionDialogState dialog;
        dialog.setSession(&f.session);
        dialog.setInvitation(&holder);
        // Set after the holder was given to the dialog, so the dialog must follow later changes of
        // the holder and not only its content at the time of setInvitation().
        holder.set(ConnectionInvitation::fromCode(u"https://a.example"_s, validCode));
        QSignalSpy closed(&dialog, &ConnectionDialogState::closed);

        // Keeps pair() from finishing, so the state in between can be checked: the label changes,
        // the button is disabled and modify() is refused until releasePair().
        f.relay.holdPair = true;
        f.relay.onPair = [](FakeRelay& r) { r.errorValue = u"Exception: Code expiré."_s; };
        auto failing = dialog.connectFlow();
        QVERIFY(dialog.connecting());
        QCOMPARE(dialog.connectLabel(), u"Connexion…"_s);
        QVERIFY(!dialog.connectEnabled());
        dialog.modify();  // refused while connecting
        QVERIFY(dialog.confirmation());
        f.relay.releasePair();
        waitWithin(std::move(failing));
        QCOMPARE(f.relay.calls, QStringList{u"pair(https://a.example,ABCDEFGHJKMN)"_s});
        QCOMPARE(dialog.error(), u"Exception: Code expiré."_s);
        QVERIFY(!dialog.connecting());
        QCOMPARE(dialog.connectLabel(), u"Connecter ce poste"_s);
        // A failed attempt shows the relay's error, gives the button its first label back and
        // leaves the dialog open for another try.
        QCOMPARE(closed.count(), 0);

        // The second try uses the same dialog and the same invitation. With the relay's error
        // cleared, it must end by closing the dialog with true, the value that tells the screen
        // the pairing succeeded.
        f.relay.holdPair = false;
        f.relay.onPair = [](FakeRelay& r) { r.errorValue.reset(); };
        waitWithin(dialog.connectFlow());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed[0][0].toBool(), true);
    }

    void dialogConnectWaitsForInitialisation() {
        ScreenFixture f;
        ConnectionDialogState dialog;
        dialog.setSession(&f.session);
        f.relay.initializedValue = false;
        // Each check reads the state again right after a field changes, without notify().
        // Initialisation enables the button, and being busy disables it again.
        QVERIFY(!dialog.connectEnabled());
        f.relay.initializedValue = true;
        QVERIFY(dialog.connectEnabled());
        f.relay.busyValue = true;
        QVERIFY(!dialog.connectEnabled());
    }

    void printerScreenTexts() {
        ScreenFixture f;
        PrinterScreenModel& model = *f.session.printer();
        // Three printers for three sources of the detail text: the first has no problem and gets
        // the general text, the second is accessible but reports an issue, and the third is
        // inaccessible and gives its error.
        f.host.succeed(u"printers"_s,
                       List{Map{{u"id"_s, u"1"_s}, {u"name"_s, u"130B"_s}, {u"accessible"_s, true}},
                            Map{{u"id"_s, u"2"_s},
                                {u"name"_s, u"130B"_s},
                                {u"accessible"_s, true},
                                {u"issue"_s, u"Capot ouvert."_s}},
                            Map{{u"id"_s, u"3"_s},
                                {u"name"_s, u"130B"_s},
                                {u"accessible"_s, false},
                                {u"error"_s, u"Accès refusé."_s}}});
        waitWithin(f.print.refresh());
        QStringList details;
        for (const auto& line : model.printers()) {
            details.append(line.toMap()[u"detail"_s].toString());
        }
        QCOMPARE(details, (QStringList{u"Connexion USB disponible"_s, u"Capot ouvert."_s,
                                       u"Accès refusé."_s}));
        f.host.succeed(u"calibration"_s, Map{{u"id"_s, u"L"_s},
                                             {u"name"_s, u"Mire"_s},
                                             {u"widthMM"_s, 101.6},
                                             {u"heightMM"_s, 152.4},
                                             {u"preview"_s, QByteArray("png")}});
        // The paper is chosen by its position in the list, where 1 is "4x6". It is set before the
        // test is prepared, and the sizes the host answers with fit it: 4 × 25.4 = 101.6 mm and 6
        // × 25.4 = 152.4 mm.
        model.setPaper(1);
        QCOMPARE(f.print.paper(), u"4x6"_s);
        waitWithin(f.print.prepareTest());
        QCOMPARE(model.preparedSize(), u"101.6 × 152.4 mm"_s);
        QVERIFY(model.confirmEnabled());
        // Printing is checked only once three things are in place: a prepared test, a chosen
        // printer and a confirmed paper.
        model.selectPrinter(u"1"_s);
        model.confirmPaper(true);
        QVERIFY(model.canPrint());
        // The state says that the attempt failed before anything was sent. The receipt turns it
        // into a fixed sentence and adds the host's own error on a second line.
        f.host.succeed(u"print"_s, Map{{u"state"_s, u"failed_before_send"_s},
                                       {u"attemptID"_s, u"A"_s},
                                       {u"error"_s, u"Câble débranché."_s}});
        waitWithin(f.print.print());
        QCOMPARE(model.receiptText(),
                 u"Aucune donnée transmise. Vérifier la connexion USB.\nCâble débranché."_s);
        // Even an attempt that sent nothing uses up the preparation: the prepared test is gone and
        // printing is blocked until a new one is made.
        QVERIFY(!model.canPrint());
        QVERIFY(!model.hasPrepared());
    }
};

// Provides main(), which creates the application object before the slots run; the font checks and
// the waits on the event loop depend on it. The .moc file is included below because the Q_OBJECT
// class is defined in this .cpp and not in a header.
QTEST_MAIN(ScreenStatesTest)
#include "screen_states_test.moc"
