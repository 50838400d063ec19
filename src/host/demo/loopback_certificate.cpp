// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/loopback_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

// Builds a self-signed certificate and its key with OpenSSL, then carries both over to Qt's types
// as PEM text. The deleters let unique_ptr release OpenSSL objects on every path, including when
// check() throws. generate() fills in the certificate first and signs it last, because the
// signature covers all the other fields. shared() runs generate() once and keeps the result.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* step) {
    if (!ok) {
        throw std::runtime_error(std::string("loopback certificate: ") + step + " failed");
    }
}

// The certificate is passed as both issuer and subject, which is how the key identifier extensions
// find the key they describe. The public key must therefore be set before this is called for them.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // Position -1 appends, and the certificate takes a copy, so the extension is freed here
    // whether or not adding it worked.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "add extension");
}

// `write` receives a memory buffer and returns 1 on success, as OpenSSL's PEM writers do.
QByteArray pem(auto write) {
    BioPointer bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr, "memory buffer");
    check(write(bio.get()) == 1, "PEM output");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the buffer, which is freed on return, so they are copied.
    return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

LoopbackCertificate LoopbackCertificate::generate() {
    KeyPointer key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");

    CertificatePointer certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509* x509 = certificate.get();
    // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
    check(X509_set_version(x509, 2) == 1, "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the number below 2^127, so its DER form needs no extra leading
    // zero byte and stays within 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    check(serialNumber != nullptr && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(x509)),
          "serial number");
    BN_free(serialNumber);
    // Offsets are in seconds from now; the hour in the past tolerates a client whose clock runs
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 30L * 24 * 3600);

    // Each certificate has a name of its own (its serial number in it) and names its key as
    // its issuer's: a client that trusts several of them (another loopback instance's given
    // as an extra authority) finds the right one, where one name for all would make it try
    // the first with that name and refuse the server.
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Brivel Print loopback"), -1,
                               -1, 0);
    // Taken after the top bit is cleared, so the 32 hexadecimal digits in the name match the
    // certificate's own serial number.
    const QByteArray serialText =
        QByteArray(reinterpret_cast<const char*>(serial), sizeof serial).toHex();
    X509_NAME_add_entry_by_txt(name, "serialNumber", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(serialText.constData()), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires; it is copied
    // only now that all its entries are in.
    check(X509_set_issuer_name(x509, name) == 1, "issuer");
    check(X509_set_pubkey(x509, key.get()) == 1, "public key");

    addExtension(x509, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x509, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(x509, NID_ext_key_usage, "serverAuth");
    addExtension(x509, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(x509, NID_subject_key_identifier, "hash");
    // Copies the subject key identifier, so it has to come after the extension that creates it.
    addExtension(x509, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(x509, key.get(), EVP_sha256()) > 0, "signature");

    const QByteArray certificatePem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, x509); });
    const QByteArray keyPem = pem([&](BIO* bio) {
        // No cipher and no passphrase: the key is written unencrypted, and only into memory.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });

    LoopbackCertificate result{QSslCertificate(certificatePem, QSsl::Pem),
                               QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey)};
    // Qt reports unreadable PEM by a null object rather than an exception, so both are tested
    // here.
    check(!result.certificate.isNull() && !result.key.isNull(), "Qt import");
    return result;
}

const LoopbackCertificate& LoopbackCertificate::shared() {
    // Initialised once even when several threads arrive together; if generate() throws, the next
    // call tries again.
    static const LoopbackCertificate certificate = generate();
    return certificate;
}
