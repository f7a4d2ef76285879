/*
 * Runs the client side of a TLS 1.2 session over a socket that is already connected, using
 * OpenSSL. ConnectTls12Client builds a context limited to TLS 1.2 with the system's default
 * certificate locations, sets the expected host name or IP address, and completes the handshake.
 * It returns the session only after the peer's certificate has verified. TlsReadSome and
 * TlsWriteSome return byte counts or -1 and raise a caller-held fatal flag, which EndTlsSession
 * uses to skip the closing alert on a broken session.
 */
#include "platform/Tls.h"

#include <climits>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/Socket.h"

namespace {

SSL_CTX* NewTls12ClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  const bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_default_verify_paths(context) == 1;
  if (!ok) {
    SSL_CTX_free(context);
    return nullptr;
  }
  // With SSL_VERIFY_PEER, a failed chain check ends the handshake with an error.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return context;
}

// The identity the certificate must show, and the server name indication for names. A name
// is looked for in the subjectAltName only: the subject's Common Name is no host identity
// (RFC 6125 6.4.4), so a certificate without the extension is refused.
bool SetPeerIdentity(SSL* ssl, const std::string& host) {
  if (IsDottedIPv4(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

bool PeerIsVerified(SSL* ssl) {
  // The get1 call takes a reference, which must be freed; only the certificate's presence matters
  // here.
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (certificate == nullptr) return false;
  X509_free(certificate);
  return SSL_get_verify_result(ssl) == X509_V_OK;
}

// SSL_read and SSL_write take an int count; a bigger request just moves fewer bytes in one call.
int ClampCount(size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }

bool IsFatal(int error) { return error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL; }

}  // namespace

SSL* ConnectTls12Client(int handle, const std::string& host, SSL** created) {
  *created = nullptr;
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
    return nullptr;
  SSL_CTX* context = NewTls12ClientContext();
  if (context == nullptr) return nullptr;
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);  // the session holds its own reference
  if (ssl == nullptr) return nullptr;
  *created = ssl;
  const bool ok = SSL_set_fd(ssl, handle) == 1 && SetPeerIdentity(ssl, host) &&
                  SSL_connect(ssl) == 1 && PeerIsVerified(ssl);
  // OpenSSL's error queue is per thread; clearing it keeps a stale error from misleading a later
  // SSL_get_error.
  ERR_clear_error();
  if (!ok) {
    *created = nullptr;
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

long TlsReadSome(SSL* ssl, void* buffer, size_t count, bool& fatal) {
  const int n = SSL_read(ssl, buffer, ClampCount(count));
  if (n > 0) return n;
  const int error = SSL_get_error(ssl, n);
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  // The flag is only ever raised, so one fatal error stays recorded for EndTlsSession.
  fatal = fatal || IsFatal(error);
  return -1;
}

long TlsWriteSome(SSL* ssl, const void* bytes, size_t count, bool& fatal) {
  const int n = SSL_write(ssl, bytes, ClampCount(count));
  if (n > 0) return n;
  // SSL_get_error reads the error queue, so it runs before the queue is cleared.
  fatal = fatal || IsFatal(SSL_get_error(ssl, n));
  ERR_clear_error();
  return -1;
}

void EndTlsSession(SSL* ssl, bool fatal) {
  if (ssl == nullptr) return;
  // After SSL_ERROR_SSL or SSL_ERROR_SYSCALL, OpenSSL requires that SSL_shutdown not be called, so
  // no closing alert is sent.
  if (!fatal) SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
}

// SSL_pending counts decrypted bytes held in the session, which a poll on the socket cannot see.
bool TlsHasPendingBytes(SSL* ssl) { return ssl && SSL_pending(ssl) > 0; }
