// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/method_channel.h"

#include <QList>
#include <QString>
#include <QTest>
#include <functional>
#include <optional>

// The host end of the printer channel, playing a script of answers on the real messenger.
// A call that the script does not expect fails the test and is answered with an error.
// A step may also hold its call unanswered until release() is called, to stand for a host
// that is still working (or has died) when the caller is stopped.
class ScriptedPrinterHost {
public:
    explicit ScriptedPrinterHost(BinaryMessenger& messenger,
                                 QString channelName = QStringLiteral("fr.brivel.print/printer"))
        : channel_(messenger, std::move(channelName)) {
        channel_.setMethodCallHandler(
            [this](MethodCall call, MethodResult result) { answer(std::move(call), result); });
    }
    ~ScriptedPrinterHost() { channel_.clearMethodCallHandler(); }
    ScriptedPrinterHost(const ScriptedPrinterHost&) = delete;
    ScriptedPrinterHost& operator=(const ScriptedPrinterHost&) = delete;

    void succeed(const QString& method, const ChannelValue& value) {
        script_.append({method, [value](const MethodResult& result) { result.success(value); }});
    }
    void fail(const QString& method, const QString& code, const QString& message) {
        script_.append(
            {method, [code, message](const MethodResult& result) { result.error(code, message); }});
    }
    // The next call of the method is answered by the function, which may act on the world
    // first (for example arm a fault elsewhere) and must answer through the result.
    void answerWith(const QString& method,
                    std::function<void(const MethodCall&, const MethodResult&)> answer) {
        script_.append({method, {}, std::move(answer)});
    }
    // The call is taken but answered only by release(value) (or never).
    void hold(const QString& method) { script_.append({method, {}}); }
    void release(const ChannelValue& value) {
        QVERIFY2(held_.has_value(), "no call is held");
        held_->success(value);
        held_.reset();
    }
    // Lets the held call go unanswered, as a host that died would: the caller gets NoReplyError.
    void dropHeld() { held_.reset(); }
    // Answers every further call of this method with the value, without using the script;
    // a later always() for the same method replaces the value.
    void always(const QString& method, const ChannelValue& value) {
        always_.removeIf([&method](const auto& entry) { return entry.first == method; });
        always_.append({method, value});
    }

    const QList<MethodCall>& calls() const { return calls_; }
    int count(const QString& method) const {
        int n = 0;
        for (const auto& call : calls_) {
            n += call.method == method ? 1 : 0;
        }
        return n;
    }
    bool finished() const { return script_.isEmpty(); }
    bool holding() const { return held_.has_value(); }

private:
    struct Step {
        QString method;
        std::function<void(const MethodResult&)> answer;  // both empty: hold the call
        std::function<void(const MethodCall&, const MethodResult&)> answerCall = {};
    };

    void answer(MethodCall call, const MethodResult& result) {
        calls_.append(call);
        if (!script_.isEmpty() && script_.first().method == call.method) {
            const Step step = script_.takeFirst();
            if (step.answer) {
                step.answer(result);
            } else if (step.answerCall) {
                step.answerCall(call, result);
            } else {
                held_ = result;
            }
            return;
        }
        for (const auto& [method, value] : always_) {
            if (method == call.method) {
                result.success(value);
                return;
            }
        }
        QTest::qFail(qPrintable(QStringLiteral("unexpected call to ") + call.method), __FILE__,
                     __LINE__);
        result.error(QStringLiteral("unexpected"), QStringLiteral("Appel inattendu."));
    }

    MethodChannel channel_;
    QList<Step> script_;
    QList<std::pair<QString, ChannelValue>> always_;
    QList<MethodCall> calls_;
    std::optional<MethodResult> held_;
};
