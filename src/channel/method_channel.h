// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/binary_messenger.h"
#include "channel/standard_codec.h"
#include "channel/value.h"

#include <QCoroTask>
#include <QString>
#include <functional>

// The answer to one received method call: exactly one of success(), error() or
// notImplemented(), once (copies share the answer; see BinaryMessenger::Reply). A result
// dropped unanswered sends nothing, and the caller's invokeMethod() fails with NoReplyError.
class MethodResult {
public:
    explicit MethodResult(BinaryMessenger::Reply reply);

    void success(const ChannelValue& result = {}) const;
    // A null message travels as null.
    void error(const QString& code, const QString& message, const ChannelValue& details = {}) const;
    void notImplemented() const;
    bool isAnswered() const { return reply_.isAnswered(); }

private:
    BinaryMessenger::Reply reply_;
};

// A named channel of method calls over a BinaryMessenger, with the standard codec.
//
// Calling: invokeMethod() sends the call and completes with the reply's value, or throws
//   ChannelError      the far end answered with an error (code, message, details);
//   NotImplementedError  no handler, or the handler does not know the method;
//   NoReplyError      the far end let the call go unanswered;
//   CodecError        the reply could not be decoded.
// The channel object need not outlive the calls it started.
//
// Receiving: the handler gets each decoded call with its MethodResult. A message that is not
// a well-formed method call is answered "not implemented" without reaching the handler. A call
// whose decoding or handler throws instead of answering is answered with the error
// "internal_error" (the message of the program's own errors, else a French sentence).
class MethodChannel {
public:
    using Handler = std::function<void(MethodCall call, MethodResult result)>;

    MethodChannel(BinaryMessenger& messenger, QString name);

    const QString& name() const { return name_; }
    BinaryMessenger& messenger() const { return *messenger_; }

    QCoro::Task<ChannelValue> invokeMethod(QString method, ChannelValue arguments = {}) const;
    // Sends a call whose reply nobody waits for; the reply, if any, is discarded.
    void post(const QString& method, const ChannelValue& arguments = {}) const;

    void setMethodCallHandler(Handler handler);
    void clearMethodCallHandler();

private:
    BinaryMessenger* messenger_;
    QString name_;
};
