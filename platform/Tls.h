#pragma once
// The TLS 1.2 client of the download connection, on OpenSSL 3.
#include <cstddef>
#include <string>

typedef struct ssl_st SSL;

// A TLS 1.2 client session on a connected socket, verified before it is returned: TLS 1.2 is
// the only version offered; the server's chain is checked against the default trust store
// (SSL_CTX_set_default_verify_paths, which honours SSL_CERT_FILE and SSL_CERT_DIR); the
// certificate must match `host` as a DNS name, or as an IP address when `host` is a dotted
// IPv4 address; names are sent as server name indication. `created` receives the session as
// soon as it exists (so that its owner can see it during the handshake); on failure the
// session has been freed without a close_notify, `created` is null, and the result is null.
SSL* ConnectTls12Client(int handle, const std::string& host, SSL** created);

// One SSL_read or SSL_write: the bytes moved, 0 when the peer closed the TLS session cleanly
// (read only), -1 on any failure. `fatal` becomes true when the session may not be shut down
// any more (a protocol or system error).
long TlsReadSome(SSL* ssl, void* buffer, size_t count, bool& fatal);
long TlsWriteSome(SSL* ssl, const void* bytes, size_t count, bool& fatal);

// Whether the session holds decrypted bytes that a read returns without touching the socket.
bool TlsHasPendingBytes(SSL* ssl);
// Sends close_notify unless the session failed fatally, then frees it. Null does nothing.
void EndTlsSession(SSL* ssl, bool fatal);
