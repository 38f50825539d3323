// The test server and CA are checked with raw sockets and a bare OpenSSL client, so a fault
// in them cannot hide behind the HTTP client they later test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.h"
#include "test_server.h"

namespace {

using tavirel::testing::ReceivedRequest;
using tavirel::testing::Reply;
using tavirel::testing::TestCa;
using tavirel::testing::TestCertificate;
using tavirel::testing::TestServer;
using namespace std::chrono_literals;

// Returns null when the PEM does not parse; the caller frees the result.
X509* ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// A blocking client socket, optionally wrapped in TLS that trusts only `trusted_ca_pem`.
class Client {
 public:
  // Connection failure is only recorded in `connected_`, so tests assert on it instead of crashing
  // here.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // Verifies the server as 127.0.0.1 against `trusted_ca_pem` alone.
  bool Handshake(const std::string& trusted_ca_pem) {
    // The context trusts nothing but the given CA, and SSL_VERIFY_PEER makes the handshake fail
    // when the chain does not verify.
    ctx_ = SSL_CTX_new(TLS_client_method());
    X509* ca = ParseCert(trusted_ca_pem);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    X509_free(ca);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    SSL_set_fd(ssl_, fd_);
    bool ok = SSL_connect(ssl_) == 1;
    // Clears this thread's OpenSSL errors so a failed handshake leaves nothing behind for later
    // checks.
    ERR_clear_error();
    return ok;
  }

  // False when the server stopped reading; callers that expect that ignore it.
  bool Send(std::string_view data) {
    // Loops because both SSL_write and send may accept only part of the data.
    while (!data.empty()) {
      long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                    : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One response: head plus a Content-Length body; nullopt when the connection ends first.
  std::optional<std::string> ReadResponse(std::string* body = nullptr) {
    // Waits for the blank line that ends the head. Bytes read beyond it stay in `buffer_` for the
    // next call, which is what lets pipelined responses be read one by one.
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore()) return std::nullopt;
    }
    std::string head = buffer_.substr(0, end + 4);
    std::size_t length = 0;
    // Matched case-sensitively with exactly one blank; without the header the body length is 0.
    if (std::size_t at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(head.substr(at + 16));
    }
    // With the head's last CR LF CR LF starting at offset 40, the head is 44 bytes and the loop
    // waits for 44 + length bytes in total.
    while (buffer_.size() < end + 4 + length) {
      if (!ReadMore()) return std::nullopt;
    }
    if (body != nullptr) *body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    return head;
  }

  // Everything until the server closes (or resets) the connection.
  std::string ReadToEnd() {
    // Stops at EOF, a reset, an error or the 10 s receive timeout, returning whatever arrived.
    while (ReadMore()) {
    }
    return std::exchange(buffer_, {});
  }

  bool Readable(std::chrono::milliseconds wait) {
    pollfd pfd{fd_, POLLIN, 0};
    // True as soon as data or a hang-up is pending; a server that stays silent gives false after
    // `wait`.
    return ::poll(&pfd, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  bool ReadMore() {
    char chunk[65536];
    long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// Only the body is set; status, reason and headers keep Reply's defaults.
Reply TextReply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// ---- TestCa ----

bool Verifies(const std::string& leaf_pem, const std::string& ca_pem) {
  // The store holds only `ca`, so the leaf verifies only when that CA issued it, checked for TLS
  // server use.
  X509* leaf = ParseCert(leaf_pem);
  X509* ca = ParseCert(ca_pem);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(ca);
  X509_free(leaf);
  return ok;
}

TEST(TestCaTest, LeafVerifiesOnlyAgainstItsOwnCa) {
  TestCa ca_a("CA A");
  TestCa ca_b("CA B");
  TestCertificate leaf_a = ca_a.IssueServerCertificate();
  TestCertificate leaf_b = ca_b.IssueServerCertificate();
  struct Row {
    const TestCertificate& leaf;
    const TestCa& trusted;
    bool verifies;
  };
  // Both the matching pairs and the crossed pairs are checked, so a CA that verified any leaf
  // would fail two rows.
  const std::vector<Row> rows = {
      {leaf_a, ca_a, true}, {leaf_b, ca_b, true}, {leaf_a, ca_b, false}, {leaf_b, ca_a, false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(Verifies(rows[i].leaf.CertificatePem(), rows[i].trusted.CertificatePem()),
              rows[i].verifies)
        << "row " << i;
  }
}

TEST(TestCaTest, LeafNamesLoopbackOnly) {
  TestCa ca;
  X509* leaf = ParseCert(ca.IssueServerCertificate().CertificatePem());
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.2", 0), 1);  // the second test host
  EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(leaf, "example.org", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.3", 0), 0);
  X509_free(leaf);
}

TEST(TestCaTest, WritePemWritesTheCaCertificate) {
  TestCa ca;
  // The process id in the name keeps concurrent test runs from writing the same file.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("tavirel_ca_" + std::to_string(::getpid()) + ".pem");
  // WritePem is expected to return the path it wrote.
  EXPECT_EQ(ca.WritePem(file), file);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), ca.CertificatePem());
  std::filesystem::remove(file);
}

// ---- TestServer: plain HTTP ----

TEST(TestServerTest, RoundTripKeepsOrderAndExactHead) {
  TestServer server([](const ReceivedRequest&) {
    Reply reply;
    reply.status = 201;
    reply.reason = "Created";
    reply.headers = {{"X-Z", "1"}, {"x-a", "2"}};
    reply.body = "hello";
    return reply;
  });
  EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.Port()));

  // The odd spacing and mixed case are on purpose: raw_head must keep them byte for byte, while
  // Header lookups trim and ignore case.
  const std::string head =
      "POST /a/b?q=1&r=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Second:  two \r\nx-first:one\r\n"
      "Content-Length: 4\r\n";
  Client client(server.Port());
  ASSERT_TRUE(client.connected());
  client.Send(head + "\r\nbody");
  std::string body;
  EXPECT_EQ(client.ReadResponse(&body),
            "HTTP/1.1 201 Created\r\nX-Z: 1\r\nx-a: 2\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(body, "hello");

  ASSERT_EQ(server.RequestCount(), 1u);
  const ReceivedRequest request = server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/a/b?q=1&r=2");
  EXPECT_EQ(request.Path(), "/a/b");
  EXPECT_EQ(request.version, "HTTP/1.1");
  // raw_head ends with the last header's CR LF, without the blank line.
  EXPECT_EQ(request.raw_head, head);
  EXPECT_EQ(request.HeaderNames(),
            (std::vector<std::string>{"Host", "X-Second", "x-first", "Content-Length"}));
  EXPECT_EQ(request.Header("x-second"), "two");
  EXPECT_EQ(request.Header("X-FIRST"), "one");
  EXPECT_FALSE(request.HasHeader("Cookie"));
  EXPECT_EQ(request.Header("Cookie"), "");
  EXPECT_EQ(request.body, "body");
  EXPECT_FALSE(request.tls);
}

TEST(TestServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer server([](const ReceivedRequest& r) { return TextReply(r.target); });
  Client first(server.Port());
  first.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string body;
  ASSERT_TRUE(first.ReadResponse(&body));
  EXPECT_EQ(body, "/1");
  // Pipelined: both arrive in one write; the second asks to close.
  first.Send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\nGET /3 HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(first.ReadResponse(&body));
  EXPECT_EQ(body, "/2");
  ASSERT_TRUE(first.ReadResponse(&body));
  EXPECT_EQ(body, "/3");
  // An empty read means the server closed the connection after answering "Connection: close".
  EXPECT_EQ(first.ReadToEnd(), "");  // closed after "Connection: close"

  Client second(server.Port());
  second.Send("GET /4 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(second.ReadResponse());

  std::vector<ReceivedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The first three requests shared one connection and the fourth used a new one, which is why two
  // connections are counted.
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
  EXPECT_EQ(requests[0].connection_id, requests[2].connection_id);
  EXPECT_NE(requests[0].connection_id, requests[3].connection_id);
  EXPECT_EQ(server.ConnectionCount(), 2);
  server.ClearRequests();
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(TestServerTest, RequestBodiesAreDecoded) {
  struct Row {
    std::string framing;  // headers that announce the body, then the body as sent
    std::string expected;
  };
  // Chunk sizes are hexadecimal ("A" is 10 bytes). The ";x=y" extension and the X-Trailer line
  // must not reach the body, and a request with no framing headers has an empty body.
  const std::vector<Row> rows = {
      {"Content-Length: 3\r\n\r\nabc", "abc"},
      {"Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
       "abc0123456789"},
      {"Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-Trailer: t\r\n\r\n", "hi"},
      {"Content-Length: 0\r\n\r\n", ""},
      {"\r\n", ""},
  };
  TestServer server([](const ReceivedRequest& r) { return TextReply(r.body); });
  // All rows share one connection, so each body must be consumed exactly or the next request would
  // be misparsed.
  Client client(server.Port());
  for (const Row& row : rows) {
    client.Send("PUT /x HTTP/1.1\r\n" + row.framing);
    std::string echoed;
    ASSERT_TRUE(client.ReadResponse(&echoed)) << row.framing;
    EXPECT_EQ(echoed, row.expected) << row.framing;
  }
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(TestServerTest, TenMegabytesEachWay) {
  TestServer server([](const ReceivedRequest& r) { return TextReply(r.body + r.body); });
  // The 5 MiB of 'x' gets a letter every 4093 bytes, so a block that was shifted or repeated would
  // no longer compare equal.
  std::string payload(5 << 20, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 4093)
    payload[i] = static_cast<char>('a' + i % 26);
  payload += payload;  // 10 MiB up, 20 MiB down
  Client client(server.Port());
  client.Send("POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(payload.size()) +
              "\r\n\r\n" + payload);
  std::string body;
  ASSERT_TRUE(client.ReadResponse(&body));
  // EXPECT_TRUE with == keeps a failure from printing megabytes of payload.
  EXPECT_TRUE(body == payload + payload);
  EXPECT_TRUE(server.Requests()[0].body == payload);
}

TEST(TestServerTest, MalformedRequestsAreRefusedAndNotRecorded) {
  struct Row {
    std::string wire;
    std::string reply_prefix;  // empty: the connection just closes
  };
  // The last row's 1 MiB header is expected to close the connection with no reply at all, unlike
  // the rows above that get 400 or 413.
  const std::vector<Row> rows = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nA: b\nC: d\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", ""},
  };
  TestServer server([](const ReceivedRequest&) { return Reply{}; });
  for (const Row& row : rows) {
    // A fresh client per row, since a refused request ends its connection.
    Client client(server.Port());
    client.Send(row.wire);
    std::string all = client.ReadToEnd();
    EXPECT_EQ(all.substr(0, row.reply_prefix.size()), row.reply_prefix) << row.wire.substr(0, 60);
    if (row.reply_prefix.empty()) {
      EXPECT_EQ(all, "");
    }
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(TestServerTest, ClosingFaultsEndTheConnection) {
  struct Row {
    Reply::Fault fault;
    std::string raw;
    std::string client_sees;
  };
  // kCloseAtOnce sends nothing; kRaw sends its bytes as given and then closes, even when they
  // promise a longer body.
  const std::vector<Row> rows = {
      {Reply::Fault::kCloseAtOnce, "", ""},
      {Reply::Fault::kRaw, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf"},
      {Reply::Fault::kRaw, "not http at all", "not http at all"},
  };
  for (const Row& row : rows) {
    // Each row gets its own server, so the request count checks that row alone.
    TestServer server([&](const ReceivedRequest&) {
      Reply reply;
      reply.fault = row.fault;
      reply.raw = row.raw;
      return reply;
    });
    Client client(server.Port());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadToEnd(), row.client_sees);
    EXPECT_EQ(server.RequestCount(), 1u);  // recorded even though the reply is a fault
  }
}

TEST(TestServerTest, DestructorEndsSilentConnectionsPromptly) {
  // Held in a unique_ptr so the destructor can be called and timed while the clients are still
  // connected.
  auto server = std::make_unique<TestServer>([](const ReceivedRequest&) {
    Reply reply;
    reply.fault = Reply::Fault::kNeverAnswer;
    return reply;
  });
  Client never_answered(server->Port());
  never_answered.Send("GET /wait HTTP/1.1\r\n\r\n");
  Client idle(server->Port());  // connected, sends nothing
  Client half(server->Port());
  // Sends only 7 of the 100 announced body bytes, so this request never completes.
  half.Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\npartial");

  // Only the request from `never_answered` is complete; `idle` sent nothing and `half` is
  // mid-body.
  ASSERT_TRUE(server->WaitForRequests(1, 5s));
  EXPECT_FALSE(never_answered.Readable(200ms));
  // The half-sent request must not be recorded.
  EXPECT_FALSE(server->WaitForRequests(2, 50ms));

  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // "does not hang", not a speed test
  // After destruction the silent connections read as a plain close, with no bytes first.
  EXPECT_EQ(never_answered.ReadToEnd(), "");
  EXPECT_EQ(idle.ReadToEnd(), "");
}

// ---- TestServer: TLS ----

class TlsServerTest : public ::testing::Test {
 protected:
  TestCa ca_;
  // Members initialise in declaration order: the leaf needs `ca_` and the server needs `leaf_`, so
  // this order must stay.
  TestCertificate leaf_ = ca_.IssueServerCertificate();
  // Passing a certificate makes the server speak TLS on every connection.
  TestServer server_{[](const ReceivedRequest& r) { return TextReply("tls " + r.target); }, &leaf_};
};

TEST_F(TlsServerTest, RoundTripVerifiedAgainstTheCa) {
  EXPECT_EQ(server_.BaseUrl(), "https://127.0.0.1:" + std::to_string(server_.Port()));
  Client client(server_.Port());
  ASSERT_TRUE(client.Handshake(ca_.CertificatePem()));
  client.Send("GET /secure?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string body;
  ASSERT_TRUE(client.ReadResponse(&body));
  EXPECT_EQ(body, "tls /secure?x=1");
  client.Send("GET /again HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(client.ReadResponse(&body));

  std::vector<ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].tls);
  EXPECT_EQ(requests[0].raw_head, "GET /secure?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
}

TEST_F(TlsServerTest, ClientTrustingAnotherCaFailsAndNothingIsRecorded) {
  TestCa other("Other CA");
  {
    Client client(server_.Port());
    // Verification fails on the client side; the server's handshake then fails too, and nothing is
    // recorded.
    EXPECT_FALSE(client.Handshake(other.CertificatePem()));
  }
  // The server keeps serving: a trusting client right after still gets through.
  Client good(server_.Port());
  ASSERT_TRUE(good.Handshake(ca_.CertificatePem()));
  good.Send("GET /ok HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(good.ReadResponse());
  std::vector<ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/ok");
  // The refused handshake still counts as an accepted connection.
  EXPECT_EQ(server_.ConnectionCount(), 2);
}

// ---- TestServer: TLS and plain HTTP on one port ----

TEST(DualModeServerTest, EachConnectionIsServedInTheProtocolItOpensWith) {
  TestCa ca;
  TestCertificate leaf = ca.IssueServerCertificate();
  // kTlsAndPlain serves TLS and plain HTTP on one port, deciding per connection from its first
  // byte.
  TestServer server([](const ReceivedRequest& r) { return TextReply(r.tls ? "tls" : "plain"); },
                    &leaf, tavirel::testing::TlsMode::kTlsAndPlain);
  EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(server.BaseUrl(false), "http://127.0.0.1:" + std::to_string(server.Port()));

  // Alternating, so a mode latched by an earlier connection would show.
  const std::vector<bool> rows = {true, false, false, true, false};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Client client(server.Port());
    if (rows[i]) {
      ASSERT_TRUE(client.Handshake(ca.CertificatePem())) << "row " << i;
    }
    client.Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string body;
    ASSERT_TRUE(client.ReadResponse(&body)) << "row " << i;
    EXPECT_EQ(body, rows[i] ? "tls" : "plain") << "row " << i;
  }
  std::vector<ReceivedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(requests[i].target, "/" + std::to_string(i));
    EXPECT_EQ(requests[i].tls, rows[i]) << "row " << i;
  }
  // The peeked byte is not lost: the plain request line arrives whole.
  EXPECT_EQ(requests[1].raw_head, "GET /1 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
}

TEST(DualModeServerTest, RefusedHandshakesAndSilentPeersLeaveNoTrace) {
  TestCa ca;
  TestCa other("Other CA");
  TestCertificate leaf = ca.IssueServerCertificate();
  auto server = std::make_unique<TestServer>([](const ReceivedRequest&) { return TextReply("x"); },
                                             &leaf, tavirel::testing::TlsMode::kTlsAndPlain);
  {
    Client distrusting(server->Port());
    EXPECT_FALSE(distrusting.Handshake(other.CertificatePem()));
  }
  {
    // Leaves its scope at once, so the server sees a close with no bytes sent.
    Client closes_at_once(server->Port());  // connects and leaves without a byte
  }
  // Stays connected and sends nothing: waiting for its first byte must not pin the server.
  Client silent(server->Port());
  Client plain(server->Port());
  plain.Send("GET /after HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(plain.ReadResponse());
  std::vector<ReceivedRequest> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/after");
  EXPECT_FALSE(requests[0].tls);

  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // "does not hang", not a speed test
  // The silent client's connection is closed by the destructor without any bytes.
  EXPECT_EQ(silent.ReadToEnd(), "");
}

}  // namespace
