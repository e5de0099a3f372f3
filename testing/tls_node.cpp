/*
 * Serves HTTPS on loopback for tests. The constructor builds an OpenSSL server context from a
 * fresh P-256 key and a self-signed certificate, binds to a kernel-chosen port, and starts serve
 * on its own thread. serve takes one connection at a time: it does the handshake, reads once,
 * sends a fixed JSON-RPC answer, and closes. The destructor sets stop_, joins the thread, then
 * frees the listener and the context.
 */
#include "testing/tls_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace corvan_testing {

namespace {

// Setup failures throw, so a test that makes the node fails at construction rather than meeting a
// half-made server.
[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("TLS test node: ") + what); }

SSL_CTX* self_signed_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) die("no key or certificate");
  // The value 2 means X.509 v3, which the subject alternative name extension below needs.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one minute ago to one hour ahead, so a small clock difference cannot make the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  // Made for the address the client asks for: only the missing trust can make the client refuse it.
  X509V3_CTX extension_context;
  X509V3_set_ctx_nodb(&extension_context);
  X509V3_set_ctx(&extension_context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &extension_context, NID_subject_alt_name, "IP:127.0.0.1");
  if (names == nullptr) die("no subject alternative name");
  X509_add_ext(cert, names, -1);
  X509_EXTENSION_free(names);
  if (X509_sign(cert, key, EVP_sha256()) == 0) die("cannot sign");

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1) {
    die("cannot set up the server context");
  }
  // The context holds its own references to the certificate and key, so the local ones are
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

}  // namespace

SelfSignedTlsNode::SelfSignedTlsNode() {
  context_ = self_signed_context();
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind used port 0, so the kernel picks a free port; getsockname reads that port back into
  // address.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SelfSignedTlsNode::~SelfSignedTlsNode() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string SelfSignedTlsNode::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

void SelfSignedTlsNode::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 20 ms bound lets the loop notice stop_ soon after the destructor sets it, so join does
    // not wait long.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++connections_;
    // A two-second receive timeout keeps a silent client from holding the handshake or the read,
    // and so the thread, indefinitely.
    const timeval limit{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      char buffer[4096];
      (void)SSL_read(ssl, buffer, sizeof buffer);
      const std::string body = R"({"id":1,"jsonrpc":"2.0","result":"0x1"})";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(connection);
  }
}

}  // namespace corvan_testing
