// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// One object of the accessibility bus: the bus name of its application and its path.
struct Node {
    // A path is unique only within its application, so each call needs the bus name as well.
    QString service;
    QString path;
};

// What a screen reader reads of the program: the tree of the accessibility bus (AT-SPI).
class AccessibilityBus {
public:
    // The accessibility bus is separate from the session bus, so it gets a connection of its own,
    // registered in Qt under this name.
    explicit AccessibilityBus(const QString& address)
        : bus_(QDBusConnection::connectToBus(address, u"brivel-test-a11y"_s)) {}
    // Gives the name back to Qt. The link itself closes when bus_, which still refers to it here,
    // is destroyed just after.
    ~AccessibilityBus() { QDBusConnection::disconnectFromBus(u"brivel-test-a11y"_s); }
    // A copy would release the same connection name a second time.
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool connected() const { return bus_.isConnected(); }

    // The registry's root object, whose children are the applications known to the bus.
    static Node desktop() {
        return {u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s};
    }

    // A call that fails gives an empty list, so an object that disappears during a walk is treated
    // as one without children.
    QList<Node> children(const Node& node) const {
        const QDBusMessage reply = call(node, u"org.a11y.atspi.Accessible"_s, u"GetChildren"_s);
        QList<Node> found;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return found;
        }
        // Qt has no ready conversion for an array of (bus name, path) pairs, so it is taken apart
        // by hand. Each begin call needs its end call, and the fields are read in the order they
        // were sent.
        const auto argument = reply.arguments().first().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            Node child;
            // The path travels as a D-Bus object path, not as a string, and has to be read as that
            // type.
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> child.service >> path;
            argument.endStructure();
            child.path = path.path();
            found.append(child);
        }
        argument.endArray();
        return found;
    }

    // The name is a property, so it is read through the standard Properties interface. The answer
    // is wrapped in a D-Bus variant, which is opened before the text can be taken.
    QString name(const Node& node) const {
        const QDBusMessage reply = call(node, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                        {u"org.a11y.atspi.Accessible"_s, u"Name"_s});
        return reply.arguments().isEmpty()
                   ? QString()
                   : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    // The role comes from a method rather than a property, so the reply holds a plain string with
    // no variant around it.
    QString role(const Node& node) const {
        const QDBusMessage reply = call(node, u"org.a11y.atspi.Accessible"_s, u"GetRoleName"_s);
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }

    // Shown on screen now (AT-SPI's "showing" state).
    bool showing(const Node& node) const {
        const QDBusMessage reply = call(node, u"org.a11y.atspi.Accessible"_s, u"GetState"_s);
        if (reply.arguments().isEmpty()) {
            return false;
        }
        const auto argument = reply.arguments().first().value<QDBusArgument>();
        // The states are a set of bits spread over 32-bit words. State 25 lies in the first word,
        // where its mask is 1 << 25, or 33554432.
        QList<uint> words;
        argument >> words;
        constexpr uint kShowing = 25;
        return !words.isEmpty() && (words.first() & (1U << kShowing)) != 0;
    }

    // Every node below `from`, depth first, as far as `limit` nodes.
    void walk(const Node& from, const std::function<void(const Node&)>& visit,
              int limit = 3000) const {
        // The walk starts with the children, so `from` itself is not visited.
        QList<Node> waiting = children(from);
        int seen = 0;
        // The limit bounds the walk even if the tree keeps growing or refers back to itself. It
        // counts visited nodes, not depth.
        while (!waiting.isEmpty() && seen++ < limit) {
            const Node node = waiting.takeFirst();
            visit(node);
            // Children are asked for after the visit and placed in front, so a whole branch is
            // finished before the next sibling.
            waiting = children(node) + waiting;
        }
    }

private:
    // Every read of the tree passes through here. It blocks for the reply, at most 5000 ms, so a
    // program that hangs cannot stop the test for good.
    QDBusMessage call(const Node& node, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message =
            QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, 5000);
    }

    QDBusConnection bus_;
};

// The controls a person acts on: each must be read with a name.
bool isControl(const QString& role) {
    // These are compared with the exact role names the bus returns; a role that is not listed is
    // exempt from the name check.
    static const QStringList roles = {u"push button"_s,   u"toggle button"_s, u"check box"_s,
                                      u"radio button"_s,  u"combo box"_s,     u"text"_s,
                                      u"password text"_s, u"slider"_s,        u"page tab"_s};
    return roles.contains(role);
}

}  // namespace

// The real program's window, on a virtual X display, as a screen reader reaches it through
// the accessibility bus of a private session (run under dbus-run-session).
class ScreenReaderTreeTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the temporary home is removed after both
    // processes have been dealt with.
    QTemporaryDir home_;
    QProcess display_;
    QProcess program_;
    std::unique_ptr<AccessibilityBus> a11y_;
    Node application_;

    // The program's node once its window is in the tree.
    bool findApplication() {
        // An application can be registered before its window is, so a matching name is not enough:
        // it must have a child too. The tree is read anew on each call, which lets initTestCase()
        // poll this method.
        for (const Node& node : a11y_->children(AccessibilityBus::desktop())) {
            if (a11y_->name(node) == u"Brivel Print"_s && !a11y_->children(node).isEmpty()) {
                application_ = node;
                return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty()) {
            // A skip in initTestCase() skips the test functions as well, so none of them runs
            // without its display, bus or program.
            QSKIP("Xvfb (package xvfb) is not installed: no X display to read the tree from.");
        }
        QDBusConnection session = QDBusConnection::sessionBus();
        if (!session.isConnected()) {
            QSKIP("No session bus: the test runs under dbus-run-session.");
        }
        // The service is started on demand by the GetAddress call below, so it needs to be
        // activatable here, not already running.
        if (!session.interface()->activatableServiceNames().value().contains(u"org.a11y.Bus"_s)) {
            QSKIP("The accessibility bus (package at-spi2-core) is not installed.");
        }
        QVERIFY(home_.isValid());

        // With -displayfd the server picks a free display number and writes it to the given
        // descriptor, here its standard output. No fixed number can then clash with another
        // display on the machine.
        display_.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                              u"0"_s, u"1280x900x24"_s});
        QVERIFY(display_.waitForStarted(10000));
        QByteArray number;
        QElapsedTimer elapsed;
        elapsed.start();
        // The number may arrive in pieces, so output is gathered up to the line end. The loop also
        // stops after 20 seconds or when the server exits, and the check below reports both.
        while (!number.contains('\n') && elapsed.elapsed() < 20000 &&
               display_.state() == QProcess::Running) {
            display_.waitForReadyRead(200);
            number += display_.readAllStandardOutput();
        }
        QVERIFY2(number.contains('\n'), "Xvfb gave no display number");

        // The session bus only hands out the address; the tree itself is read on the bus found
        // there.
        const QDBusMessage address = session.call(QDBusMessage::createMethodCall(
            u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s));
        QVERIFY2(address.type() == QDBusMessage::ReplyMessage, qPrintable(address.errorMessage()));
        a11y_ = std::make_unique<AccessibilityBus>(address.arguments().first().toString());
        QVERIFY(a11y_->connected());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Output of "99" and a line end becomes ":99".
        environment.insert(u"DISPLAY"_s, u":"_s + QString::fromLatin1(number.trimmed()));
        // Selects the X11 platform even when the surrounding session would make Qt choose another.
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // Qt otherwise publishes its tree only when it is told that assistive technology is in
        // use, and no screen reader runs here.
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        // Home, data and configuration all point into the temporary directory, so the user's own
        // settings neither change the result nor get changed.
        environment.insert(u"HOME"_s, home_.path());
        environment.insert(u"XDG_DATA_HOME"_s, home_.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home_.filePath(u"config"_s));
        const QString runtime = home_.filePath(u"runtime"_s);
        QVERIFY(QDir().mkpath(runtime));
        // The runtime directory has to be private to its owner; Qt complains about wider
        // permissions.
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        program_.setProcessEnvironment(environment);
        // The program's error output appears among the test's own, which helps when it does not
        // start.
        program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program_.start(QStringLiteral(BRIVEL_PRINT), {u"--demo"_s});
        QVERIFY(program_.waitForStarted(10000));
        // The wait also ends when the program stops, so a crash is reported at once by the next
        // line rather than after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(findApplication() || program_.state() != QProcess::Running, 30000);
        QCOMPARE(program_.state(), QProcess::Running);
    }

    void cleanupTestCase() {
        // The program ends before its display, because losing the X server would make it fail
        // instead of quit. The state is checked because a skipped or failed start leaves nothing
        // to stop.
        if (program_.state() == QProcess::Running) {
            program_.terminate();
            program_.waitForFinished(10000);
        }
        a11y_.reset();
        if (display_.state() == QProcess::Running) {
            display_.terminate();
            display_.waitForFinished(10000);
        }
    }

    // The window, its main screen and the connection dialog that the demonstration opens.
    void theWindowAndItsControlsAreInTheTree() {
        // Top-level windows are direct children of the application, so no walk is needed to count
        // them.
        QStringList frames;
        for (const Node& node : a11y_->children(application_)) {
            if (a11y_->role(node) == u"frame"_s) {
                frames.append(a11y_->name(node));
            }
        }
        QCOMPARE(frames.size(), 1);
        QVERIFY2(frames.first().startsWith(u"Brivel Print"_s), qPrintable(frames.first()));
        QStringList buttons;
        QStringList dialogs;
        QStringList names;
        a11y_->walk(application_, [this, &buttons, &dialogs, &names](const Node& node) {
            const QString role = a11y_->role(node);
            // Names are gathered whatever the role, because the address line looked for below is
            // neither a button nor a dialog.
            names.append(a11y_->name(node));
            if (role == u"push button"_s) {
                buttons.append(a11y_->name(node));
            } else if (role == u"dialog"_s) {
                dialogs.append(a11y_->name(node));
            }
        });
        // The demonstration's dialog is read with its title, and the address to check in it.
        QVERIFY2(dialogs.contains(u"Confirmer la connexion"_s), qPrintable(dialogs.join(u" | "_s)));
        // Only the label is fixed; the address follows it, so the start of the text is compared.
        QVERIFY2(std::any_of(names.cbegin(), names.cend(),
                             [](const QString& name) { return name.startsWith(u"Instance : "_s); }),
                 qPrintable(names.join(u" | "_s)));
        // On failure the message lists the buttons that were found, which shows whether one was
        // renamed or never published.
        for (const auto& name : {u"Connecter ce poste"_s, u"Annuler"_s, u"Ouvrir Brivel"_s}) {
            QVERIFY2(buttons.contains(name), qPrintable(buttons.join(u" | "_s)));
        }
    }

    // No control on screen is read as a bare role: icon-only buttons and fields included.
    void everyControlHasAName() {
        // Failures are gathered first, so one run names each control that needs a label, with its
        // role and path.
        QStringList nameless;
        a11y_->walk(application_, [this, &nameless](const Node& node) {
            const QString role = a11y_->role(node);
            // Each test after the role costs a call on the bus, so the cheap one comes first.
            // Hidden controls are left out, and a name made of spaces counts as none.
            if (isControl(role) && a11y_->showing(node) && a11y_->name(node).trimmed().isEmpty()) {
                nameless.append(role + u' ' + node.path);
            }
        });
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u", "_s)));
    }
};

// The window belongs to the child process, so this one needs an event loop but no display of its
// own.
QTEST_GUILESS_MAIN(ScreenReaderTreeTest)
#include "screen_reader_tree_test.moc"
