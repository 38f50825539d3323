// The mail channel against a loopback SMTP server: implicit TLS, STARTTLS
// and plain SMTP, what the server refuses, and what is refused before a
// connection is made.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "notify/channel.h"
#include "smtp_server.h"
#include "test_ca.h"

namespace tavirel::notify {
namespace {

namespace ts = tavirel::testing;
using ts::SmtpSecurity;
using ts::SmtpServer;
using ts::SmtpServerOptions;

constexpr std::string_view kUser = "sender@example.org";
constexpr std::string_view kPassword = "s3cret-Pa55";
// Long enough to need more than one encoded word.
constexpr std::string_view kTitle =
    "签到汇总：今日 12 个账号全部成功，其中 3 个账号的 Cookie 将在 7 天内过期";
constexpr std::string_view kPlain = "账号一：签到成功，获得 5 积分\n账号二：今日已签到";

// A message as the server received it: header fields unfolded, body as sent.
struct ParsedMessage {
  std::map<std::string, std::string> headers;
  std::string body;
  std::size_t longest_line = 0;
};

ParsedMessage Parse(const std::string& data) {
  ParsedMessage parsed;
  const std::size_t blank = data.find("\r\n\r\n");
  const std::string head = data.substr(0, blank + 2);
  parsed.body = data.substr(blank + 4);
  for (const std::string& line : foundation::Split(data, "\r\n")) {
    parsed.longest_line = std::max(parsed.longest_line, line.size());
  }
  std::string current;
  const auto flush = [&] {
    if (current.empty()) return;
    const std::size_t colon = current.find(':');
    parsed.headers[current.substr(0, colon)] = foundation::Trim(current.substr(colon + 1));
    current.clear();
  };
  for (const std::string& line : foundation::Split(head, "\r\n")) {
    if (line.starts_with(' ') || line.starts_with('\t')) {
      current += line;
    } else {
      flush();
      current = line;
    }
  }
  flush();
  return parsed;
}

// RFC 2047 B-encoded UTF-8 words separated by blanks, which decoding drops.
std::optional<std::string> DecodeWords(const std::string& value) {
  std::string text;
  for (const std::string& word : foundation::Split(value, " ")) {
    if (word.empty()) continue;
    if (!word.starts_with("=?UTF-8?B?") || !word.ends_with("?=")) return std::nullopt;
    text += ts::DecodeBase64(std::string_view(word).substr(10, word.size() - 12));
  }
  return text;
}

std::string WithCrLf(std::string_view text) {
  return foundation::ReplaceAll(text, "\n", "\r\n");
}

class MailTest : public ::testing::Test {
 protected:
  static const ts::TestCa& Ca() {
    static const ts::TestCa ca;
    return ca;
  }
  static const ts::TestCertificate& Certificate() {
    static const ts::TestCertificate certificate = Ca().IssueServerCertificate();
    return certificate;
  }
  static void SetUpTestSuite() {
    bundle_ = std::filesystem::temp_directory_path() /
              ("tavirel-mail-test-ca-" + std::to_string(::getpid()) + ".pem");
    Ca().WritePem(bundle_);
  }
  static void TearDownTestSuite() { std::filesystem::remove(bundle_); }
  void SetUp() override { ::setenv("TAVIREL_CA_BUNDLE", bundle_.c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVIREL_CA_BUNDLE"); }

  static SmtpServerOptions ServerOptions(SmtpSecurity security) {
    SmtpServerOptions options;
    options.security = security;
    options.certificate = &Certificate();
    options.user = std::string(kUser);
    options.password = std::string(kPassword);
    return options;
  }

  static Channel MailChannel(const SmtpServer& server, std::string_view security,
                             const std::map<std::string, std::string>& changes = {}) {
    Channel channel;
    channel.name = "mail";
    channel.kind = ChannelKind::kMail;
    channel.fields = {{"host", "127.0.0.1"},
                      {"port", std::to_string(server.Port())},
                      {"security", std::string(security)},
                      {"user", std::string(kUser)},
                      {"password", std::string(kPassword)},
                      {"to", "a@example.org, b@example.org"}};
    for (const auto& [key, value] : changes) channel.fields[key] = value;
    return channel;
  }

  static Delivery Send(const Channel& channel,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    ChannelContext context;
    context.limit = limit;
    PushText text;
    text.title = std::string(kTitle);
    text.plain = std::string(kPlain);
    text.markdown = "**not for mail**";
    return SendToChannel(channel, text, context);
  }

  static inline std::filesystem::path bundle_;
};

TEST_F(MailTest, DeliversAnEncodedMessageOverEachSecurity) {
  const struct {
    const char* name;
    SmtpSecurity server;
    std::string_view security;
    bool tls;
  } rows[] = {
      {"implicit TLS", SmtpSecurity::kImplicitTls, "ssl", true},
      {"STARTTLS", SmtpSecurity::kStartTls, "starttls", true},
      {"plain SMTP on loopback", SmtpSecurity::kPlain, "none", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SmtpServer server(ServerOptions(row.server));
    const Delivery delivery = Send(MailChannel(server, row.security));
    EXPECT_TRUE(delivery.delivered) << delivery.reason;
    EXPECT_EQ(delivery.reason, "");

    const std::vector<ts::SmtpMessage> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const ts::SmtpMessage& message = messages[0];
    EXPECT_EQ(message.tls, row.tls);
    EXPECT_EQ(message.user, kUser);
    EXPECT_EQ(message.from, kUser);  // "from" left empty: the user
    EXPECT_EQ(message.recipients, (std::vector<std::string>{"a@example.org", "b@example.org"}));

    const ParsedMessage parsed = Parse(message.data);
    EXPECT_LE(parsed.longest_line, 76u);
    EXPECT_EQ(parsed.headers.at("From"), kUser);
    EXPECT_EQ(parsed.headers.at("To"), "a@example.org, b@example.org");
    EXPECT_EQ(DecodeWords(parsed.headers.at("Subject")), kTitle);
    EXPECT_GT(foundation::Split(parsed.headers.at("Subject"), "=?UTF-8?B?").size(), 2u);
    EXPECT_EQ(parsed.headers.at("MIME-Version"), "1.0");
    EXPECT_EQ(parsed.headers.at("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(parsed.headers.at("Content-Transfer-Encoding"), "base64");
    EXPECT_TRUE(parsed.headers.contains("Date"));
    EXPECT_TRUE(parsed.headers.at("Message-ID").starts_with("<"));
    EXPECT_TRUE(parsed.headers.at("Message-ID").ends_with("@example.org>"));
    // text/plain travels with CR LF line breaks.
    EXPECT_EQ(ts::DecodeBase64(parsed.body), WithCrLf(kPlain));
  }
}

// The login must not happen before the session is encrypted.
TEST_F(MailTest, StartTlsComesBeforeTheLogin) {
  const SmtpServer server(ServerOptions(SmtpSecurity::kStartTls));
  ASSERT_TRUE(Send(MailChannel(server, "starttls")).delivered);
  std::vector<std::string> verbs;
  for (const std::string& command : server.Commands()) {
    verbs.push_back(command.substr(0, command.find(' ')));
  }
  const auto starttls = std::find(verbs.begin(), verbs.end(), "STARTTLS");
  const auto auth = std::find(verbs.begin(), verbs.end(), "AUTH");
  ASSERT_NE(starttls, verbs.end());
  ASSERT_NE(auth, verbs.end());
  EXPECT_LT(starttls, auth);
}

TEST_F(MailTest, FromAndSeveralRecipientsAsGiven) {
  const SmtpServer server(ServerOptions(SmtpSecurity::kImplicitTls));
  std::string to;
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    expected.push_back("recipient.number" + std::to_string(i) + "@example.org");
    to += (i == 0 ? "" : " ,") + expected.back();
  }
  const Delivery delivery =
      Send(MailChannel(server, "ssl", {{"from", "robot@example.org"}, {"to", to + ","}}));
  ASSERT_TRUE(delivery.delivered) << delivery.reason;
  const ts::SmtpMessage message = server.Messages().at(0);
  EXPECT_EQ(message.from, "robot@example.org");
  EXPECT_EQ(message.recipients, expected);
  const ParsedMessage parsed = Parse(message.data);
  EXPECT_EQ(parsed.headers.at("From"), "robot@example.org");
  EXPECT_LE(parsed.longest_line, 76u);  // the To line is folded
  EXPECT_EQ(foundation::ReplaceAll(parsed.headers.at("To"), " ", ""),
            foundation::ReplaceAll(to, " ", ""));
}

TEST_F(MailTest, ReasonWhenNotDelivered) {
  const auto starttls_not_offered = [] {
    SmtpServerOptions options = ServerOptions(SmtpSecurity::kStartTls);
    options.offer_starttls = false;
    return options;
  };
  const struct {
    const char* name;
    std::function<SmtpServerOptions()> server;
    std::string_view security;
    std::map<std::string, std::string> changes;
    std::string reason;
  } rows[] = {
      {"wrong password",
       [] { return ServerOptions(SmtpSecurity::kImplicitTls); },
       "ssl",
       {{"password", "wrong-one"}},
       "SMTP 535 5.7.8 Authentication credentials invalid"},
      {"recipient refused",
       [] {
         SmtpServerOptions options = ServerOptions(SmtpSecurity::kImplicitTls);
         options.refused_recipients = {"b@example.org"};
         return options;
       },
       "ssl",
       {},
       "SMTP 550 5.1.1 <b@example.org>: Recipient address rejected"},
      {"no login",
       [] { return ServerOptions(SmtpSecurity::kImplicitTls); },
       "ssl",
       {{"user", ""}, {"from", std::string(kUser)}},
       "SMTP 530 5.7.0 Authentication required"},
      {"STARTTLS not offered, no clear-text fallback",
       starttls_not_offered,
       "starttls",
       {},
       "安全连接失败(服务器不支持STARTTLS)"},
      {"implicit TLS expected, server speaks plain SMTP",
       [] { return ServerOptions(SmtpSecurity::kPlain); },
       "ssl",
       {},
       "安全连接失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SmtpServer server(row.server());
    const Delivery delivery = Send(MailChannel(server, row.security, row.changes));
    EXPECT_FALSE(delivery.delivered);
    EXPECT_EQ(delivery.reason, row.reason);
    EXPECT_TRUE(server.Messages().empty());
    for (const std::string& command : server.Commands()) {
      EXPECT_NE(command, "DATA");
      // Nothing of the login goes out unless encrypted as asked.
      if (row.security == "starttls") {
        EXPECT_FALSE(command.starts_with("AUTH")) << command;
      }
    }
  }
}

TEST_F(MailTest, UntrustedCertificateIsRefused) {
  const ts::TestCa other("Some Other CA");
  const ts::TestCertificate certificate = other.IssueServerCertificate();
  SmtpServerOptions options = ServerOptions(SmtpSecurity::kImplicitTls);
  options.certificate = &certificate;
  const SmtpServer server(options);
  const Delivery delivery = Send(MailChannel(server, "ssl"));
  EXPECT_FALSE(delivery.delivered);
  EXPECT_EQ(delivery.reason, "安全连接失败");
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(MailTest, TransportFailures) {
  std::uint16_t closed_port = 0;
  {
    const SmtpServer gone(ServerOptions(SmtpSecurity::kPlain));
    closed_port = gone.Port();
  }
  const struct {
    const char* name;
    SmtpServerOptions::Silence silence;
    bool closed;
  } rows[] = {
      {"closed port", SmtpServerOptions::Silence::kNever, true},
      {"no greeting", SmtpServerOptions::Silence::kAtGreeting, false},
      {"no answer to the final dot", SmtpServerOptions::Silence::kAfterData, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SmtpServerOptions options = ServerOptions(SmtpSecurity::kImplicitTls);
    options.silence = row.silence;
    const SmtpServer server(options);
    Channel channel = MailChannel(server, "ssl");
    if (row.closed) channel.fields["port"] = std::to_string(closed_port);
    const Delivery delivery = Send(channel, std::chrono::milliseconds(700));
    EXPECT_FALSE(delivery.delivered);
    EXPECT_EQ(delivery.reason, row.closed ? "无法连接服务器" : "连接超时");
    EXPECT_TRUE(server.Messages().empty());
  }
}

// No field can add a header line, an envelope recipient or a clear-text
// login: such settings are refused before a connection is made.
TEST_F(MailTest, RefusedBeforeConnecting) {
  const struct {
    const char* name;
    std::string_view security;
    std::map<std::string, std::string> changes;
    std::string reason_start;
  } rows[] = {
      {"header line in to",
       "ssl",
       {{"to", "a@example.org\r\nBcc: evil@example.org"}},
       "收件人地址无效(a@example.org  Bcc: evil@example.org)"},
      {"envelope break-out in to",
       "ssl",
       {{"to", "a@example.org>\r\nRCPT TO:<evil@example.org"}},
       "收件人地址无效"},
      {"angle brackets in to", "ssl", {{"to", "Boss <evil@example.org>"}}, "收件人地址无效"},
      {"two @ in to", "ssl", {{"to", "a@evil.org@example.org"}}, "收件人地址无效"},
      {"no @ in to", "ssl", {{"to", "a@example.org, nobody"}}, "收件人地址无效(nobody)"},
      {"header line in from",
       "ssl",
       {{"from", "me@example.org\nBcc: evil@example.org"}},
       "发件人地址无效"},
      {"envelope break-out in from",
       "ssl",
       {{"from", "me@example.org> <evil@example.org"}},
       "发件人地址无效"},
      {"user is no address and no from", "ssl", {{"user", "me"}}, "发件人地址无效(me)"},
      {"only commas in to", "ssl", {{"to", " , ,"}}, "缺少设置项to"},
      {"password over clear text to another host",
       "none",
       {{"host", "smtp.invalid"}},
       "不经明文连接发送密码"},
      {"unknown security", "tls", {}, "加密方式无效(tls)"},
      {"port out of range", "ssl", {{"port", "70000"}}, "端口无效(70000)"},
      {"host with a path", "ssl", {{"host", "127.0.0.1/evil"}}, "SMTP服务器地址无效"},
      {"host with a port", "ssl", {{"host", "127.0.0.1:465"}}, "SMTP服务器地址无效"},
  };
  const SmtpServer server(ServerOptions(SmtpSecurity::kImplicitTls));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Delivery delivery = Send(MailChannel(server, row.security, row.changes));
    EXPECT_FALSE(delivery.delivered);
    EXPECT_TRUE(delivery.reason.starts_with(row.reason_start)) << delivery.reason;
    EXPECT_EQ(delivery.reason.find(kPassword), std::string::npos);
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// Loopback, decided from the text of the host: a password may go over plain SMTP only there.
TEST_F(MailTest, PlainSmtpWithAPasswordOnlyToThisMachine) {
  const struct {
    std::string_view host;
    bool allowed;
  } rows[] = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {"127.0.0.1.example.org", false},
      {"localhost.example.org", false},
      {"10.0.0.1", false},
  };
  const SmtpServer server(ServerOptions(SmtpSecurity::kPlain));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    const Delivery delivery = Send(MailChannel(server, "none", {{"host", std::string(row.host)}}));
    EXPECT_EQ(delivery.delivered, row.allowed) << delivery.reason;
    if (!row.allowed) {
      EXPECT_TRUE(delivery.reason.starts_with("不经明文连接发送密码")) << delivery.reason;
    }
  }
  EXPECT_EQ(server.Messages().size(), 3u);
}

}  // namespace
}  // namespace tavirel::notify
