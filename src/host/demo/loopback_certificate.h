// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSslCertificate>
#include <QSslKey>

// A self-signed certificate for "localhost" and 127.0.0.1 with its private key, made at run
// time so that no key is ever stored. A client trusts the server by adding the certificate to
// its own list of authorities.
struct LoopbackCertificate {
    QSslCertificate certificate;
    QSslKey key;

    // A new certificate and key (P-256, valid from one hour ago for thirty days).
    static LoopbackCertificate generate();
    // One certificate made on first use and shared by the whole process.
    static const LoopbackCertificate& shared();
};
