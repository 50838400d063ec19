// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop file dialog behind "selectPDF": where it opens, what it hands back, and that a
// second request cancels the first.

#include "shell/dialog_file_chooser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The one file dialog open, or null.
QFileDialog* openDialog() {
    // Hidden dialogs are skipped, because a closed one may exist until its deletion. The pointer
    // is not owned and should be fetched again after the event loop has run. Two visible dialogs
    // abort the whole test program.
    QFileDialog* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
            if (found != nullptr) {
                qFatal("more than one file dialog is open");
            }
            found = dialog;
        }
    }
    return found;
}

// The counter tells "not answered yet" (0 calls) from "answered without a file" (1 call, chosen
// empty), which chosen alone cannot.
struct Answer {
    int calls = 0;
    std::optional<ChosenFile> chosen;

    // The callback keeps a pointer to this Answer, so the object must stay in place for as long as
    // the callback may be called.
    FileChooser::Completion completion() {
        return [this](std::optional<ChosenFile> file) {
            ++calls;
            chosen = std::move(file);
        };
    }
};

}  // namespace

class DialogFileChooserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Qt's own dialog, which the test can drive, under a home of the test's own.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(home_.isValid());
        // Set before the first chooser exists, so that the standard folders and Qt's settings
        // resolve inside the temporary home rather than the real one.
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + u"/.config"_s));
        QVERIFY(QDir(home_.path()).mkpath(u"labels"_s));
        QFile pdf(home_.filePath(u"labels/label.pdf"_s));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n");
    }

    void opensInTheHomeThenInTheLastFolder() {
        DialogFileChooser chooser;
        Answer first;
        chooser.choosePDF(u"Sélectionner une étiquette PDF"_s, first.completion());
        QFileDialog* dialog = openDialog();
        QVERIFY(dialog != nullptr);
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // writableLocation() names a folder without creating it, so in a new home the documents
        // folder may be absent and the home itself is expected.
        const QString expected = QDir(documents).exists() ? documents : home_.path();
        // Canonical paths, since the temporary folder may be reached through a symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(expected).canonicalPath());
        QCOMPARE(dialog->windowTitle(), u"Sélectionner une étiquette PDF"_s);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);

        const QString path = home_.filePath(u"labels/label.pdf"_s);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is invoked by name as a slot.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE(first.calls, 1);
        QVERIFY(first.chosen.has_value());
        QCOMPARE(QFileInfo(first.chosen->path).canonicalFilePath(),
                 QFileInfo(path).canonicalFilePath());

        Answer second;
        chooser.choosePDF(u"Encore"_s, second.completion());
        QTRY_VERIFY(openDialog() != nullptr);
        QCOMPARE(QDir(openDialog()->directory()).canonicalPath(),
                 QDir(home_.filePath(u"labels"_s)).canonicalPath());
        openDialog()->reject();
        QTRY_COMPARE(second.calls, 1);
        QVERIFY(!second.chosen.has_value());
        QCOMPARE(first.calls, 1);
    }

    void aSecondRequestCancelsTheFirst() {
        DialogFileChooser chooser;
        Answer first;
        Answer second;
        chooser.choosePDF(u"Un"_s, first.completion());
        QTRY_VERIFY(openDialog() != nullptr);
        chooser.choosePDF(u"Deux"_s, second.completion());
        QTRY_COMPARE(first.calls, 1);
        QVERIFY(!first.chosen.has_value());
        // Also shows that the first dialog is gone, as openDialog() aborts when two are visible.
        QTRY_COMPARE(openDialog()->windowTitle(), u"Deux"_s);
        QCOMPARE(second.calls, 0);
    }

    void aChooserGoneBeforeTheAnswerCallsNothing() {
        Answer answer;
        {
            // The inner scope destroys the chooser while its dialog is still open; answer outlives
            // it, so a late call would be counted.
            DialogFileChooser chooser;
            chooser.choosePDF(u"Un"_s, answer.completion());
            QTRY_VERIFY(openDialog() != nullptr);
        }
        QTRY_VERIFY(openDialog() == nullptr);
        QCOMPARE(answer.calls, 0);
    }

private:
    QTemporaryDir home_;
};

// Widgets need a QApplication, which the guiless variant would not create.
QTEST_MAIN(DialogFileChooserTest)
#include "test_dialog_file_chooser.moc"
