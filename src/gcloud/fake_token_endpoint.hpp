#pragma once

// Test helper: a loopback OAuth token endpoint that answers every POST with
// a fresh token ("tok-1", "tok-2", ...), and an RSA key to sign with.

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace korvane::gcloud {

// A loopback token endpoint that answers every POST with a fresh token.
class FakeTokenEndpoint {
 public:
  FakeTokenEndpoint() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeTokenEndpoint() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }
  int requests() const { return requests_; }
  std::string last_body() {
    std::lock_guard l(mu_);
    return last_body_;
  }

 private:
  void Serve() {
    while (true) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[8192];
      while (true) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
        const auto hdr_end = req.find("\r\n\r\n");
        if (hdr_end == std::string::npos) continue;
        const auto cl = req.find("Content-Length: ");
        const size_t want = cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16));
        if (req.size() >= hdr_end + 4 + want) break;
      }
      {
        std::lock_guard l(mu_);
        last_body_ = req.substr(req.find("\r\n\r\n") + 4);
      }
      const int n = ++requests_;
      const std::string body =
          R"({"access_token":"tok-)" + std::to_string(n) + R"(","expires_in":3600,"token_type":"Bearer"})";
      const std::string resp =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(c, resp.data(), resp.size());
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::string last_body_;
  std::thread thread_;
};

/// A new 2048-bit RSA private key in PEM form.
inline std::string MakeRsaPemForTest() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, n);
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace korvane::gcloud
