// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"

// A server answered with an HTTP status that the caller does not accept.
class HttpError : public Error {
public:
    HttpError(QString message, int status) : Error(std::move(message)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};
